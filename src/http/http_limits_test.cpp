// What one client may cost a server: time limits, connections, descriptors, and a file system
// that stops answering.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <future>
#include <thread>

#include "http/http_server.hpp"
#include "http/http_test_site.hpp"
#include "http/kept_files.hpp"

namespace tollamo::http {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class HttpLimitsTest : public SiteTest {};

TEST_F(HttpLimitsTest, DisconnectsIdleAndSlowClients) {
  HttpLimits limits;
  limits.idle_timeout = 300ms;
  limits.request_timeout = 300ms;
  auto service = serve(false, limits);

  Client idle(service->port());
  ASSERT_TRUE(idle.connected());
  Client slow(service->port());
  ASSERT_TRUE(slow.send("GET /index.html HTTP/1.1\r\nHo"));
  Client kept(service->port());
  ASSERT_TRUE(kept.send(get("/data")));
  ASSERT_TRUE(kept.read_response());

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closed_within(5s));
  EXPECT_TRUE(slow.closed_within(5s));
  EXPECT_TRUE(kept.closed_within(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

#ifndef _WIN32  // descriptor limits are a POSIX notion
// Out of file descriptors, the service cannot accept; it must wait and accept again later
// rather than spin or stop.
TEST_F(HttpLimitsTest, KeepsAcceptingAfterRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // With every descriptor taken, the sanitizer runtime's own checks misreport Asio's reactor
  // (an invalid-vptr report that the plain build never shows); the plain build covers this.
  GTEST_SKIP() << "descriptor exhaustion is not meaningful under the sanitizers";
#endif
  auto service = serve();
  Client queued;  // its own event loop is set up before the descriptors run out
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_cur <= 256) {
    GTEST_SKIP() << "descriptor limit already low";
  }
  rlimit lowered = original;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> hogs;
  for (int fd; (fd = dup(0)) >= 0;) {
    hogs.push_back(fd);
  }
  ASSERT_FALSE(hogs.empty());
  close(hogs.back());  // room for the client's socket only, none for the service
  hogs.pop_back();
  const bool connected = queued.connect(service->port()) && queued.send(get("/data"));
  std::this_thread::sleep_for(300ms);  // several failed accepts meanwhile
  setrlimit(RLIMIT_NOFILE, &original);
  for (const int fd : hogs) {
    close(fd);
  }
  if (connected) {  // answered once the service could accept it (404 if it ran short again)
    EXPECT_TRUE(queued.read_response());
  }
  Client later(service->port());
  ASSERT_TRUE(later.send(get("/data")));
  const std::optional<Response> response = later.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "raw bytes");
}

#endif

// The request limit starts with a request's first byte and is shorter than the wait between
// requests; it must hold even though the connection was waiting on the longer one before.
TEST_F(HttpLimitsTest, EnforcesARequestLimitShorterThanTheIdleOne) {
  HttpLimits limits;
  limits.idle_timeout = 30s;
  limits.request_timeout = 300ms;
  auto service = serve(false, limits);
  Client slow(service->port());
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHo"));
  EXPECT_TRUE(slow.closed_within(5s));
  Client kept(service->port());  // between requests, the idle limit applies
  ASSERT_TRUE(kept.send(get("/data")));
  ASSERT_TRUE(kept.read_response());
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(kept.send(get("/data")));
  EXPECT_TRUE(kept.read_response());
}

// A connection waiting for its next request holds its socket only; the server keeps a few
// files open for all of its connections together.
TEST_F(HttpLimitsTest, WaitingConnectionsHoldNoFiles) {
  auto service = serve();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    dir_.write("site/" + name, name);
    clients.push_back(std::make_unique<Client>(service->port()));
    ASSERT_TRUE(clients.back()->send(get("/" + name)));
    const std::optional<Response> response = clients.back()->read_response();
    ASSERT_TRUE(response);
    ASSERT_EQ(response->body, name);
  }
  EXPECT_LE(open_files_below(root_), KeptFiles::kDefaultCapacity);
}

// A download that the client does not read keeps its connection busy: nothing to give up.
std::unique_ptr<Client> stalled_download(std::uint16_t port) {
  auto client = std::make_unique<Client>(port);
  if (!client->send(get("/big.bin")) || !client->read_response(/*head_request=*/true)) {
    return nullptr;
  }
  return client;
}

TEST_F(HttpLimitsTest, MakesRoomByClosingWaitingConnectionsElseAnswersBusy) {
  big_file("big.bin", 64 * 1024 * 1024);
  HttpLimits limits;
  limits.max_connections = 3;
  {
    // Three waiting connections: a fourth takes the place of the one that has waited longest.
    auto service = serve(false, limits);
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 3; ++i) {
      waiting.push_back(std::make_unique<Client>(service->port()));
      ASSERT_TRUE(waiting.back()->send(get("/data")));
      ASSERT_TRUE(waiting.back()->read_response());
    }
    Client newcomer(service->port());
    ASSERT_TRUE(newcomer.send(get("/data")));
    const std::optional<Response> response = newcomer.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "raw bytes");
    EXPECT_TRUE(waiting[0]->closed_within(5s));
    for (int i = 1; i < 3; ++i) {  // the others are still served
      ASSERT_TRUE(waiting[i]->send(get("/PHOTO.JPG")));
      const std::optional<Response> again = waiting[i]->read_response();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->body, "jpeg");
    }
  }
  // Three busy connections: a fourth is told the server is busy, and closed.
  auto service = serve(false, limits);
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(stalled_download(service->port()));
    ASSERT_TRUE(busy.back());
  }
  Client refused(service->port());
  const std::optional<Response> response = refused.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(without_date(response->head), closing_head("HTTP/1.1 503 Service Unavailable"));
  EXPECT_TRUE(refused.closed_within(5s));
}

// A client that leaves in the middle of a download (a cancelled download, a player that seeks)
// resets the connection while its answer waits for room in the socket: the connection ends at
// once, so the server finishes at once after its stop. A reset seen late is rare, hence a
// hundred of them.
TEST_F(HttpLimitsTest, ADownloadWhoseClientResetsEndsAtOnce) {
  big_file("big.bin", 64 * 1024 * 1024);
  HttpLimits limits;
  limits.send_timeout = std::chrono::minutes(10);  // no help from the send limit
  auto service = serve(false, limits);
  for (int round = 0; round < 10; ++round) {
    std::vector<std::unique_ptr<Client>> downloads;
    for (int i = 0; i < 10; ++i) {
      downloads.push_back(stalled_download(service->port()));
      ASSERT_TRUE(downloads.back());
    }
    downloads.clear();  // closed with the answer unread: a reset
  }
  ASSERT_EQ(service->close_listener().wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(service->wait_finished().wait_for(kWait), std::future_status::ready);
}

// Downloads left unread (a slow-read attack) keep their places only while there is room: past
// their bound, the one whose client has taken nothing for longest makes room.
TEST_F(HttpLimitsTest, MakesRoomByClosingTheLongestStalledDownload) {
  constexpr std::size_t kBig = 64 * 1024 * 1024;
  big_file("big.bin", kBig);
  HttpLimits limits;
  limits.max_connections = 2;
  limits.stalled_send_after = 100ms;
  auto service = serve(false, limits);
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(stalled_download(service->port()));
    ASSERT_TRUE(stalled.back());
  }
  std::this_thread::sleep_for(300ms);
  Client newcomer(service->port());
  ASSERT_TRUE(newcomer.send(get("/data")));
  const std::optional<Response> response = newcomer.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "raw bytes");
  int cut = 0;  // whichever took nothing for longer; the other's download completes
  for (const auto& client : stalled) {
    cut += client->read_bytes(kBig) < kBig ? 1 : 0;
  }
  EXPECT_EQ(cut, 1);
}

// The send limit runs from the client's last progress: a download that takes several times the
// limit goes on while its client keeps reading, and one whose client stops is cut. The reader
// pauses for a small part of the limit, so a busy machine that delays it a while cuts nothing.
TEST_F(HttpLimitsTest, CutsADownloadOnlyWhenItsClientStopsReading) {
  constexpr std::size_t kBig = 32 * 1024 * 1024;
  constexpr std::size_t kStep = 1024 * 1024;
  big_file("big.bin", kBig);
  HttpLimits limits;
  limits.send_timeout = 1s;
  auto service = serve(false, limits);
  const std::unique_ptr<Client> reader = stalled_download(service->port());
  const std::unique_ptr<Client> stopped = stalled_download(service->port());
  ASSERT_TRUE(reader && stopped);

  const auto start = std::chrono::steady_clock::now();
  std::size_t got = 0;
  while (got < kBig) {
    const std::size_t step = reader->read_bytes(std::min(kStep, kBig - got));
    if (step == 0) {
      break;
    }
    got += step;
    std::this_thread::sleep_for(80ms);
  }
  EXPECT_EQ(got, kBig);
  EXPECT_GT(std::chrono::steady_clock::now() - start, 2 * limits.send_timeout);
  EXPECT_LT(stopped->read_bytes(kBig), kBig);
}

// Clients that trickle their requests (slowloris, slow bodies) must not keep every place: past
// a second, the one that began longest ago makes room; a request just begun keeps its place.
TEST_F(HttpLimitsTest, MakesRoomByClosingRequestsThatTrickleInTooLong) {
  HttpLimits limits;
  limits.max_connections = 2;
  for (const bool long_enough : {false, true}) {
    SCOPED_TRACE(long_enough ? "trickling for longer" : "just begun");
    limits.slow_request_after = long_enough ? 100ms : 60s;
    auto service = serve(false, limits);
    std::vector<std::unique_ptr<Client>> slow;
    for (const std::string_view part : {"GET /data HTTP/1.1\r\nHo",
                                        "POST / HTTP/1.1\r\n"
                                        "Host: 127.0.0.1\r\nContent-Length: 9\r\n\r\nab"}) {
      slow.push_back(std::make_unique<Client>(service->port()));
      ASSERT_TRUE(slow.back()->send(part));
    }
    std::this_thread::sleep_for(300ms);
    Client newcomer(service->port());
    ASSERT_TRUE(newcomer.send(get("/data")));
    const std::optional<Response> response = newcomer.read_response();
    ASSERT_TRUE(response);
    if (long_enough) {
      EXPECT_EQ(response->body, "raw bytes");
      EXPECT_TRUE(slow[0]->closed_within(5s));  // the one that began first
      ASSERT_TRUE(slow[1]->send("cdefghi"));    // the other is still served
      const std::optional<Response> rest = slow[1]->read_response();
      ASSERT_TRUE(rest);
      EXPECT_EQ(rest->status, 200);
    } else {
      EXPECT_EQ(response->status, 503);
    }
  }
}

TEST_F(HttpLimitsTest, ServersShareOneDescriptorBudget) {
  big_file("big.bin", 64 * 1024 * 1024);
  // Two downloads, whichever servers they reach: each holds its socket, the file it sends and,
  // where servers keep files, the file its server keeps.
  DescriptorBudget budget(2 * (KeptFiles::kDefaultCapacity > 0 ? 3 : 2));
  HttpLimits limits;
  limits.budget = &budget;
  auto first = serve(false, limits);
  auto second = serve(false, limits);
  auto a = stalled_download(first->port());
  auto b = stalled_download(second->port());
  ASSERT_TRUE(a && b);
  Client refused(second->port());
  const std::optional<Response> response = refused.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  a.reset();  // its connection ends, and its descriptors can be used again
  std::optional<Response> later;
  for (int i = 0; i < 50 && !(later && later->status == 200); ++i) {
    std::this_thread::sleep_for(50ms);
    Client again(second->port());
    again.send(get("/data"));
    later = again.read_response();
  }
  ASSERT_TRUE(later);
  EXPECT_EQ(later->body, "raw bytes");
}

// A connection waiting for its next request holds its socket alone and is charged one
// descriptor; the file it is sent holds another only while it goes out.
TEST_F(HttpLimitsTest, WaitingConnectionsCostTheirSocketAlone) {
  DescriptorBudget budget(6);
  HttpLimits limits;
  limits.budget = &budget;
  auto service = serve(false, limits);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<Client>(service->port()));
    ASSERT_TRUE(clients.back()->send(get("/missing")));
    const std::optional<Response> response = clients.back()->read_response();
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 404);
  }
  EXPECT_EQ(budget.in_use(), 6u);
  for (const auto& client : clients) {  // every one kept its place
    ASSERT_TRUE(client->send(get("/missing")));
    const std::optional<Response> response = client->read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
  }
}

// One device flooding one server with idle connections must not take the others' service:
// room held beyond an equal part is given back, idlest connection first, when another server
// needs it.
TEST_F(HttpLimitsTest, AFloodOfIdleConnectionsLeavesOtherServersTheirPart) {
  DescriptorBudget budget(24);
  HttpLimits limits;
  limits.budget = &budget;
  auto flooded = serve(false, limits);
  auto other = serve(false, limits);
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 60; ++i) {
    flood.push_back(std::make_unique<Client>(flooded->port()));
    ASSERT_TRUE(flood.back()->connected());
  }
  // Accepted in order: once the last is answered, the others have been let in or made room.
  ASSERT_TRUE(flood.back()->send(get("/missing")));
  ASSERT_TRUE(flood.back()->read_response());
  EXPECT_EQ(budget.in_use(), budget.capacity());

  std::vector<std::unique_ptr<Client>> visitors;  // kept open, below the other's part
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    visitors.push_back(std::make_unique<Client>(other->port()));
    ASSERT_TRUE(visitors.back()->send(get("/data")));
    const std::optional<Response> response = visitors.back()->read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "raw bytes");
  }
  // The flooded server made room for its own newcomers, then for the other's, idlest first:
  // of the 24 left after the flood, the first to connect has gone, and the one that last asked
  // for something is still served, as is a new client.
  EXPECT_TRUE(flood[60 - 24]->closed_within(5s));
  Client newcomer(flooded->port());
  for (Client* client : {flood.back().get(), &newcomer}) {
    ASSERT_TRUE(client->send(get("/data")));
    const std::optional<Response> response = client->read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "raw bytes");
  }
}

// A status query that never returns holds up its own server only: another server answers, and
// the stalled one still stops and frees its port at once.
TEST_F(HttpLimitsTest, AHungFileSystemHoldsUpOnlyItsOwnServer) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> hung{0};
  auto stalled = serve(false, {}, [released, &hung](const std::filesystem::path& path) {
    if (path.filename() == "hang") {
      ++hung;
      released.wait_for(kWait);
    }
    return site::probe_path(path);
  });
  auto other = serve();
  Client waiting(stalled->port());
  ASSERT_TRUE(waiting.send(get("/hang")));
  for (int i = 0; i < 500 && hung == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(hung, 1);

  Client elsewhere(other->port());
  ASSERT_TRUE(elsewhere.send(get("/data")));
  const std::optional<Response> response = elsewhere.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "raw bytes");

  const std::uint16_t port = stalled->port();
  ASSERT_EQ(stalled->close_listener().wait_for(2s), std::future_status::ready);
  asio::io_context context;
  tcp::acceptor again(context);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  again.open(endpoint.protocol(), ec);
  again.set_option(tcp::acceptor::reuse_address(true), ec);
  again.bind(endpoint, ec);
  EXPECT_FALSE(ec) << ec.message();

  release.set_value();
  const std::optional<Response> late = waiting.read_response();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 404);
}

}  // namespace
}  // namespace tollamo::http

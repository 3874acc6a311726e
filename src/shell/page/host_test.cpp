// The page host on real loopback sockets: the files it serves, who it refuses, the token, the
// bridge's calls, events, scripts and dialogs, one page at a time, and presence.
#include "shell/page/host.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "shell/page/host_test_support.hpp"

namespace tollamo::shell {
namespace {

using namespace testing;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string ui_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(TOLLAMO_UI_DIR) / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The paths of the scripts the page names in order, as the host is asked for them:
// <script src="state.js"> gives "/state.js".
std::vector<std::string> page_script_paths(const std::string& html) {
  const std::string open = "<script src=\"";
  std::vector<std::string> out;
  for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    const std::size_t from = at + open.size();
    out.push_back("/" + html.substr(from, html.find('"', from) - from));
  }
  return out;
}

std::string gunzip(const std::string& packed) {
  std::string out(packed.size() * 20 + 1024, '\0');
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

struct Call {
  std::string name;
  std::string args;
};

// A host on the real page with a UI thread, recording every call, dialog and presence change.
class PageHostTest : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds grace = std::chrono::seconds(60)) {
    PageHostConfig c;
    c.assets = embedded_assets();
    c.post_to_ui = ui_.poster();
    c.reconnect_grace = grace;
    std::string error;
    host_ = PageHost::start(std::move(c), &error);
    ASSERT_TRUE(host_) << error;
    host_->set_presence_handler([this](bool present) { presence_.add(present); });
    port_ = host_->port();
    token_ = token_of(host_->window_url());
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    host_name_ = "127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override { host_.reset(); }
  // Handles every call by answering it with `answer`, after recording it.
  void answer_calls(std::function<void(const Call&, BridgeReply)> answer) {
    host_->set_command_handler(
        [this, answer](const std::string& name, const std::string& args, BridgeReply reply) {
          calls_.add({name, args});
          answer({name, args}, std::move(reply));
        });
  }
  static std::string call(int id, const std::string& cmd, const std::string& args = "{}") {
    return Json{{"t", "call"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump();
  }

  Recorder<bool> presence_;
  Recorder<Call> calls_;
  UiThread ui_;  // after the recorders: its last tasks may still record
  std::unique_ptr<PageHost> host_;
  std::uint16_t port_ = 0;
  std::string token_, origin_, host_name_;
};

TEST_F(PageHostTest, WindowAddressCarriesAFreshTokenOnlyInTheFragment) {
  start();
  const std::string url = host_->window_url();
  EXPECT_EQ(url, origin_ + "/index.html#token=" + token_);
  EXPECT_EQ(token_.size(), 32u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second host (a second run of the program) has a token of its own.
  PageHostConfig c;
  c.assets = embedded_assets();
  c.post_to_ui = ui_.poster();
  std::string error;
  auto other = PageHost::start(std::move(c), &error);
  ASSERT_TRUE(other) << error;
  EXPECT_NE(token_of(other->window_url()), token_);
  EXPECT_NE(other->port(), port_);
}

TEST_F(PageHostTest, ServesThePageFilesWithTheBridgeScriptBeforeThePageScripts) {
  start();
  struct Row {
    std::string request;
    int status;
    std::string body;  // expected bytes after decoding
    std::string encoding;
  };
  const std::string index = ui_file("index.html");
  const std::string script = ui_file("state.js");
  const std::string gz = "Accept-Encoding: gzip, deflate, br\r\n";
  const Row rows[] = {
      {get_request("/", port_, gz), 200, "", ""},
      {get_request("/index.html?x=1", port_), 200, "", ""},
      {get_request("/state.js", port_, gz), 200, script, "gzip"},
      {get_request("/state.js", port_), 200, script, ""},
      {get_request("/state.js", port_, "Accept-Encoding: gzip;q=0, br\r\n"), 200, script, ""},
      {get_request("/state.js", port_, "Accept-Encoding: *\r\n"), 200, script, "gzip"},
      {get_request("/style.css", port_, gz), 200, ui_file("style.css"), "gzip"},
      {get_request(kPageBridgeScriptPath, port_), 200, kPageBridgeScript, ""},
      {get_request("/missing.js", port_), 404, "未找到", ""},
      {get_request("/STATE.JS", port_), 404, "未找到", ""},
      {get_request("/.tollamo/other", port_), 404, "未找到", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    auto res = raw_http(port_, row.request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), row.status);
    EXPECT_EQ((*res)[http::field::content_encoding], row.encoding);
    EXPECT_EQ((*res)[http::field::cache_control], "no-store");
    EXPECT_EQ((*res)["Content-Security-Policy"],
              "frame-src 'none'; object-src 'none'; frame-ancestors 'none'");
    const std::string body = row.encoding == "gzip" ? gunzip(res->body()) : res->body();
    if (row.body.empty()) {
      // The start page: the file with one tag added, before the head's end.
      const std::string tag = "<script src=\"/.tollamo/bridge.js\"></script>";
      const std::size_t at = index.find("</head>");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(body, index.substr(0, at) + tag + index.substr(at));
      EXPECT_EQ((*res)[http::field::content_type], "text/html; charset=utf-8");
    } else {
      EXPECT_EQ(body, row.body);
    }
  }
  auto head = raw_http(port_, get_request("/state.js", port_, "", "HEAD"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->result_int(), 200);
  EXPECT_EQ((*head)[http::field::content_length], std::to_string(script.size()));
  EXPECT_EQ(head->body(), "");
}

// The page is several scripts: each one it names is in the table, as a script, byte for byte
// (a name the table lacks would leave the page half started).
TEST_F(PageHostTest, ServesEveryScriptThePageNames) {
  start();
  const std::vector<std::string> scripts = page_script_paths(ui_file("index.html"));
  ASSERT_FALSE(scripts.empty());
  for (const std::string& path : scripts) {
    SCOPED_TRACE(path);
    auto res = raw_http(port_, get_request(path, port_));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_EQ((*res)[http::field::content_type], "text/javascript; charset=utf-8");
    EXPECT_EQ(res->body(), ui_file(path.substr(1)));
  }
}

// The window and its taskbar button show the program's own icon: the page declares the icon
// file, and it is the one of the executable, with every size it has.
TEST_F(PageHostTest, ServesTheProgramsIconAsThePagesIcon) {
  start();
  EXPECT_NE(ui_file("index.html").find(R"(<link rel="icon" href="favicon.ico")"), std::string::npos);
  std::ifstream in(std::filesystem::path(TOLLAMO_UI_DIR) / ".." / "resources" / "tollamo.ico",
                   std::ios::binary);
  std::ostringstream icon;
  icon << in.rdbuf();
  ASSERT_FALSE(icon.str().empty());
  // Asked for as the page names it, and where browsers look without being told.
  for (const std::string path : {"/favicon.ico", "/favicon.ico?v=1"}) {
    SCOPED_TRACE(path);
    auto res = raw_http(port_, get_request(path, port_));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_EQ((*res)[http::field::content_type], "image/x-icon");
    EXPECT_EQ(res->body(), icon.str());
  }
}

TEST_F(PageHostTest, RefusesRequestsFromAnyOtherHostOrOrigin) {
  start();
  const std::string port = std::to_string(port_);
  const std::string other = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  struct Row {
    std::string what;
    std::string head;  // the request's head lines after the request line, minus Connection
    std::string method;
    int status;
  };
  const Row rows[] = {
      {"own host", "Host: 127.0.0.1:" + port + "\r\n", "GET", 200},
      {"localhost", "Host: localhost:" + port + "\r\n", "GET", 200},
      {"localhost in capitals", "Host: LocalHost:" + port + "\r\n", "GET", 200},
      {"own origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n",
       "GET", 200},
      {"a rebound name", "Host: attacker.example:" + port + "\r\n", "GET", 403},
      {"a rebound name without port", "Host: attacker.example\r\n", "GET", 403},
      {"loopback without port", "Host: 127.0.0.1\r\n", "GET", 403},
      {"loopback, other port", "Host: 127.0.0.1:" + other + "\r\n", "GET", 403},
      {"another loopback address", "Host: 127.0.0.2:" + port + "\r\n", "GET", 403},
      {"the machine's name", "Host: localhost.localdomain:" + port + "\r\n", "GET", 403},
      {"no host", "", "GET", 403},
      {"two hosts", "Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n", "GET", 403},
      {"a page on another loopback port",
       "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + other + "\r\n", "GET", 403},
      {"a website", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://attacker.example\r\n", "GET",
       403},
      {"the page by name",
       "Host: 127.0.0.1:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n", "GET", 403},
      {"an opaque origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n", "GET", 403},
      {"two origins",
       "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port +
           "\r\nOrigin: http://127.0.0.1:" + port + "\r\n",
       "GET", 403},
      {"a form post from elsewhere",
       "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + other +
           "\r\nContent-Length: 0\r\n",
       "POST", 403},
      {"a post from the page",
       "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port +
           "\r\nContent-Length: 0\r\n",
       "POST", 405},
      {"a put", "Host: 127.0.0.1:" + port + "\r\nContent-Length: 0\r\n", "PUT", 405},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto res = raw_http(
        port_, row.method + " /index.html HTTP/1.1\r\n" + row.head + "Connection: close\r\n\r\n");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), row.status);
    if (row.status == 403) {
      EXPECT_EQ(res->body(), "禁止访问");
    }
  }
  EXPECT_TRUE(calls_.values().empty());
}

TEST_F(PageHostTest, OpensTheBridgeOnlyToThePagesOwnOrigin) {
  start();
  bool ran = false;
  host_->set_command_handler([&ran](const std::string&, const std::string&, BridgeReply reply) {
    ran = true;
    reply(true, "null");
  });
  const std::string port = std::to_string(port_);
  const std::string other = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  struct Row {
    std::string what;
    std::string host;
    std::string origin;
    std::string target;
    int status;
  };
  const Row rows[] = {
      {"no origin (any local process)", host_name_, "", kPageBridgeSocketPath, 403},
      {"a page on another loopback port", host_name_, "http://127.0.0.1:" + other,
       kPageBridgeSocketPath, 403},
      {"a website", host_name_, "https://attacker.example", kPageBridgeSocketPath, 403},
      {"the page by name", "localhost:" + port, "http://localhost:" + port, kPageBridgeSocketPath,
       403},
      {"a rebound name", "attacker.example:" + port, "http://attacker.example:" + port,
       kPageBridgeSocketPath, 403},
      {"a foreign host with the page's origin", "attacker.example:" + port, origin_,
       kPageBridgeSocketPath, 403},
      {"an opaque origin", host_name_, "null", kPageBridgeSocketPath, 403},
      {"another path", host_name_, origin_, "/bridge", 404},
      {"the page itself", host_name_, origin_, kPageBridgeSocketPath, 101},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BridgeClient client;
    EXPECT_EQ(client.open(port_, row.host, row.origin, row.target), row.status);
  }
  // Without the token even the accepted socket gets nothing run, and presence never changed.
  EXPECT_TRUE(ui_.run_and_wait());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(host_->present());
  EXPECT_TRUE(presence_.values().empty());
}

TEST_F(PageHostTest, NothingRunsBeforeTheRightTokenIsPresented) {
  start();
  answer_calls([](const Call&, BridgeReply reply) { reply(true, "null"); });
  std::string wrong = token_;
  wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
  std::string upper = token_;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  struct Row {
    std::string what;
    std::string first;
    bool binary = false;
  };
  const Row rows[] = {
      {"a command first", call(1, "list_servers")},
      {"a wrong token", R"({"t":"auth","token":")" + wrong + R"("})"},
      {"the token in capitals", R"({"t":"auth","token":")" + upper + R"("})"},
      {"the token cut short", R"({"t":"auth","token":")" + token_.substr(0, 31) + R"("})"},
      {"the token with more", R"({"t":"auth","token":")" + token_ + R"(0"})"},
      {"an empty token", R"({"t":"auth","token":""})"},
      {"no token", R"({"t":"auth"})"},
      {"a token as a number", R"({"t":"auth","token":1})"},
      {"the token in a binary frame", R"({"t":"auth","token":")" + token_ + R"("})", true},
      {"not JSON", "hello"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BridgeClient client;
    ASSERT_EQ(client.open_as_page(port_), 101);
    ASSERT_TRUE(client.send(row.first, row.binary));
    client.send(call(2, "list_servers"));  // may already fail: the host closes at once
    EXPECT_TRUE(client.read_until_closed().empty());
    EXPECT_EQ(client.close_code(), kPageCloseRefused);
  }
  EXPECT_TRUE(ui_.run_and_wait());
  EXPECT_TRUE(calls_.values().empty());
  EXPECT_FALSE(host_->present());
  EXPECT_TRUE(presence_.values().empty());

  // The right token still opens the bridge afterwards.
  BridgeClient page;
  ASSERT_EQ(page.open_as_page(port_), 101);
  ASSERT_TRUE(page.authenticate(token_));
  ASSERT_TRUE(page.send(call(7, "list_servers")));
  EXPECT_EQ(page.read(), R"({"t":"reply","id":7,"ok":true,"value":"null"})");
}

TEST_F(PageHostTest, CallsGetTheirOwnAnswersOrTheirErrorText) {
  start();
  std::mutex held_mutex;
  std::vector<BridgeReply> held;
  answer_calls([&](const Call& c, BridgeReply reply) {
    if (c.name == "fails") {
      reply(false, "服务器名称不能为空");
    } else if (c.name == "later") {
      std::lock_guard lock(held_mutex);
      held.push_back(std::move(reply));  // answered from another thread below
    } else if (c.name == "dropped") {
      // never answered: the page must not wait forever
    } else if (c.name == "twice") {
      reply(true, "1");
      reply(true, "2");
    } else if (c.name == "throws") {
      throw std::runtime_error("boom");
    } else {
      reply(true, Json{{"echo", c.name}, {"args", Json::parse(c.args)}}.dump());
    }
  });
  BridgeClient page;
  ASSERT_EQ(page.open_as_page(port_), 101);
  ASSERT_TRUE(page.authenticate(token_));
  const std::string messages[] = {
      call(1, "later"),
      call(2, "echo", R"({"名称":"测试"})"),
      call(3, "fails"),
      call(4, "dropped"),
      call(5, "twice"),
      call(6, "throws"),
      R"({"t":"call","id":8,"cmd":"echo"})",
      R"({"t":"call","id":9,"cmd":3,"args":"{}"})",
      R"({"t":"what","id":10})",
      R"({"t":"call","cmd":"echo","args":"{}"})",  // no id: nothing to answer
      "not json",
      call(11, "echo"),
  };
  for (const std::string& m : messages) {
    ASSERT_TRUE(page.send(m));
  }
  std::vector<std::string> got;
  for (int i = 0; i < 9; ++i) {
    auto m = page.read();
    ASSERT_TRUE(m);
    got.push_back(*m);
  }
  {
    std::lock_guard lock(held_mutex);
    ASSERT_EQ(held.size(), 1u);
    std::thread([reply = std::move(held[0])] { reply(true, R"("晚到")"); }).join();
    held.clear();
  }
  auto last = page.read();
  ASSERT_TRUE(last);
  got.push_back(*last);
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {
      R"({"t":"reply","id":1,"ok":true,"value":"\"晚到\""})",
      R"({"t":"reply","id":2,"ok":true,"value":"{\"args\":{\"名称\":\"测试\"},\"echo\":\"echo\"}"})",
      R"({"t":"reply","id":3,"ok":false,"error":"服务器名称不能为空"})",
      R"({"t":"reply","id":4,"ok":false,"error":"命令没有返回结果"})",
      R"({"t":"reply","id":5,"ok":true,"value":"1"})",
      R"({"t":"reply","id":6,"ok":false,"error":"命令执行失败：throws"})",
      R"({"t":"reply","id":8,"ok":false,"error":"无效的调用"})",
      R"({"t":"reply","id":9,"ok":false,"error":"无效的调用"})",
      R"({"t":"reply","id":10,"ok":false,"error":"无效的调用"})",
      R"({"t":"reply","id":11,"ok":true,"value":"{\"args\":{},\"echo\":\"echo\"}"})",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(PageHostTest, CallsBeforeAHandlerIsSetAreRefused) {
  start();
  BridgeClient page;
  ASSERT_EQ(page.open_as_page(port_), 101);
  ASSERT_TRUE(page.authenticate(token_));
  ASSERT_TRUE(page.send(call(1, "list_servers")));
  EXPECT_EQ(page.read(),
            R"({"t":"reply","id":1,"ok":false,"error":"命令暂不可用：应用尚未完成初始化"})");
}

TEST_F(PageHostTest, EventsAndScriptsReachThePageInEmissionOrder) {
  start();
  BridgeClient early;
  ASSERT_EQ(early.open_as_page(port_), 101);
  host_->emit("status-changed", "{}");  // no page yet: nothing is queued for later
  ASSERT_TRUE(early.authenticate(token_));
  ASSERT_TRUE(ui_.run_and_wait());  // presence known
  std::vector<std::string> want;
  // Two emitting threads, one after the other, with scripts in between.
  for (int round = 0; round < 2; ++round) {
    std::thread([&, round] {
      for (int i = 0; i < 150; ++i) {
        const std::string payload = Json{{"n", round * 1000 + i}, {"text", "运行中"}}.dump();
        host_->emit("status-changed", payload);
        want.push_back(
            OrderedJson{{"t", "event"}, {"event", "status-changed"}, {"payload", payload}}.dump());
        if (i % 50 == 0) {
          host_->eval("window.step = " + std::to_string(i) + ";");
          want.push_back(
              OrderedJson{{"t", "eval"}, {"script", "window.step = " + std::to_string(i) + ";"}}
                  .dump());
        }
      }
    }).join();
  }
  std::vector<std::string> got;
  while (got.size() < want.size()) {
    auto m = early.read();
    ASSERT_TRUE(m);
    got.push_back(*m);
  }
  EXPECT_EQ(got, want);
}

TEST_F(PageHostTest, DialogsGoToTheDialogHandler) {
  start();
  Recorder<std::pair<PageDialog, std::string>> shown;
  host_->set_dialog_handler(
      [&](PageDialog kind, std::string text, std::function<void(bool)> answer) {
        shown.add({kind, text});
        answer(text.find("删除") != std::string::npos);
      });
  BridgeClient page;
  ASSERT_EQ(page.open_as_page(port_), 101);
  ASSERT_TRUE(page.authenticate(token_));
  ASSERT_TRUE(page.send(R"({"t":"dialog","id":1,"kind":"alert","text":"保存失败"})"));
  EXPECT_EQ(page.read(), R"({"t":"reply","id":1,"ok":true,"value":"null"})");
  ASSERT_TRUE(page.send(R"({"t":"dialog","id":2,"kind":"confirm","text":"确定删除吗？"})"));
  EXPECT_EQ(page.read(), R"({"t":"reply","id":2,"ok":true,"value":"true"})");
  ASSERT_TRUE(page.send(R"({"t":"dialog","id":3,"kind":"confirm","text":"继续？"})"));
  EXPECT_EQ(page.read(), R"({"t":"reply","id":3,"ok":true,"value":"false"})");
  ASSERT_TRUE(shown.wait_for(3));
  const std::vector<std::pair<PageDialog, std::string>> want = {
      {PageDialog::alert, "保存失败"},
      {PageDialog::confirm, "确定删除吗？"},
      {PageDialog::confirm, "继续？"}};
  EXPECT_EQ(shown.values(), want);
  // With no handler a confirmation is not given.
  host_->set_dialog_handler(nullptr);
  ASSERT_TRUE(page.send(R"({"t":"dialog","id":4,"kind":"confirm","text":"确定删除吗？"})"));
  EXPECT_EQ(page.read(), R"({"t":"reply","id":4,"ok":true,"value":"false"})");
}

TEST_F(PageHostTest, ANewerPageReplacesTheOlderAndAReloadKeepsThePresence) {
  start();  // a long grace: the reconnect below always falls inside it
  answer_calls([](const Call&, BridgeReply reply) { reply(true, "null"); });
  BridgeClient first;
  ASSERT_EQ(first.open_as_page(port_), 101);
  ASSERT_TRUE(first.authenticate(token_));
  ASSERT_TRUE(presence_.wait_for(1));
  EXPECT_TRUE(host_->present());

  BridgeClient second;
  ASSERT_EQ(second.open_as_page(port_), 101);
  ASSERT_TRUE(second.authenticate(token_));
  // The older page is told it was replaced, and nothing it sends is answered or run.
  first.send(call(1, "from-first"));
  EXPECT_TRUE(first.read_until_closed().empty());
  EXPECT_EQ(first.close_code(), kPageCloseReplaced);
  host_->emit("status-changed", "1");
  ASSERT_TRUE(second.send(call(2, "from-second")));
  EXPECT_EQ(second.read(), R"({"t":"event","event":"status-changed","payload":"1"})");
  EXPECT_EQ(second.read(), R"({"t":"reply","id":2,"ok":true,"value":"null"})");

  // A reload: the socket closes and the page connects again within the grace period.
  second.close();
  BridgeClient reloaded;
  ASSERT_EQ(reloaded.open_as_page(port_), 101);
  ASSERT_TRUE(reloaded.authenticate(token_));
  ASSERT_TRUE(reloaded.send(call(3, "from-reloaded")));
  EXPECT_EQ(reloaded.read(), R"({"t":"reply","id":3,"ok":true,"value":"null"})");
  ASSERT_TRUE(ui_.run_and_wait());
  EXPECT_EQ(presence_.values(), std::vector<bool>{true});
  EXPECT_TRUE(host_->present());
  std::vector<std::string> names;
  for (const Call& c : calls_.values()) {
    names.push_back(c.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"from-second", "from-reloaded"}));
}

// Quitting: the page learns that this is the end, not a gap a reload would close, and so does
// a page that connects while the program ends.
TEST_F(PageHostTest, AFarewellTellsThePageAndEveryLaterOneThatTheProgramEnds) {
  start();
  answer_calls([](const Call&, BridgeReply reply) { reply(true, "null"); });
  BridgeClient page;
  ASSERT_EQ(page.open_as_page(port_), 101);
  ASSERT_TRUE(page.authenticate(token_));
  // The farewell waits for the page to answer the close, which it does while it reads.
  std::thread quitting([this] { host_->farewell(kWait); });
  EXPECT_EQ(page.read_until_closed(), std::vector<std::string>{R"({"t":"closing"})"});
  EXPECT_EQ(page.close_code(), kPageCloseEnded);
  quitting.join();

  BridgeClient later;
  ASSERT_EQ(later.open_as_page(port_), 101);
  ASSERT_TRUE(later.send(R"({"t":"auth","token":")" + token_ + R"("})"));
  ASSERT_TRUE(later.send(call(1, "after-the-end")));
  EXPECT_EQ(later.read_until_closed(), std::vector<std::string>{R"({"t":"closing"})"});
  EXPECT_EQ(later.close_code(), kPageCloseEnded);
  ASSERT_TRUE(ui_.run_and_wait());
  EXPECT_TRUE(calls_.values().empty());
  // With no page at all there is nothing to wait for.
  host_->farewell(kWait);
}

TEST_F(PageHostTest, ThePageIsGoneOnceNoSocketReturnsWithinTheGrace) {
  start(std::chrono::milliseconds(100));
  BridgeClient page;
  ASSERT_EQ(page.open_as_page(port_), 101);
  ASSERT_TRUE(page.authenticate(token_));
  ASSERT_TRUE(presence_.wait_for(1));
  page.close();
  ASSERT_TRUE(presence_.wait_for(2));
  EXPECT_EQ(presence_.values(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(host_->present());
  // Events for a page that is gone are dropped, not kept for a later one.
  host_->emit("status-changed", "\"lost\"");
  BridgeClient again;
  ASSERT_EQ(again.open_as_page(port_), 101);
  ASSERT_TRUE(again.authenticate(token_));
  ASSERT_TRUE(presence_.wait_for(3));
  EXPECT_EQ(presence_.values(), (std::vector<bool>{true, false, true}));
  host_->emit("status-changed", "\"new\"");
  EXPECT_EQ(again.read(), R"({"t":"event","event":"status-changed","payload":"\"new\""})");
}

TEST_F(PageHostTest, StopsWithAPageConnectedAndACallOutstanding) {
  start();
  std::mutex m;
  BridgeReply kept;
  answer_calls([&](const Call&, BridgeReply reply) {
    std::lock_guard lock(m);
    kept = std::move(reply);
  });
  BridgeClient page;
  ASSERT_EQ(page.open_as_page(port_), 101);
  ASSERT_TRUE(page.authenticate(token_));
  ASSERT_TRUE(page.send(call(1, "slow")));
  ASSERT_TRUE(calls_.wait_for(1));
  host_.reset();
  EXPECT_TRUE(page.read_until_closed().empty());
  std::lock_guard lock(m);
  kept(true, "null");  // after the host is gone: dropped without harm
  kept = nullptr;
}

}  // namespace
}  // namespace tollamo::shell

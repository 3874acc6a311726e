// Every answer carries what the folder holds when it is served, whatever the file system does
// with file times: a FAT image through FUSE (times in 2-second steps, or not moved at all), a
// write through a shared memory map (which need not move them), and a served folder swapped
// for another. An idle server holds no file open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "http/http_test_site.hpp"

namespace tollamo::http {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

bool found_on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh FAT image mounted through FUSE below `dir`; unmounted again at the end.
class FatMount {
 public:
  explicit FatMount(const TestFolder& dir) {
    if (!found_on_path("fusefat") || !found_on_path("mkfs.vfat") || !found_on_path("fusermount")) {
      why_not_ = "fusefat, mkfs.vfat or fusermount is not installed (packages fusefat, dosfstools)";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = "/dev/fuse is missing or not usable here";
      return;
    }
    const auto image = dir.path() / "fat.img";
    mount_point_ = dir.folder("fat");
    const std::string make = "mkfs.vfat -C '" + image.string() + "' 8192 >/dev/null 2>&1";
    const std::string mount =
        "fusefat -o rw+ '" + image.string() + "' '" + mount_point_.string() + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0 || std::system(mount.c_str()) != 0) {
      why_not_ = "mounting a FAT image with fusefat failed";
      return;
    }
    mounted_ = true;
    // fusefat returns once the mount is in place: the folder now lies on another device.
    if (site::probe_path(mount_point_).identity.device == site::probe_path(dir.path()).identity.device) {
      why_not_ = "fusefat returned but the FAT image is not mounted";
    }
  }
  ~FatMount() {
    if (mounted_) {
      [[maybe_unused]] const int status = std::system(("fusermount -u '" + mount_point_.string() + "' 2>/dev/null").c_str());
    }
  }
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;

  // Empty when mounted; else why not.
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_point_; }

 private:
  std::filesystem::path mount_point_;
  std::string why_not_;
  bool mounted_ = false;
};

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Writes `content` over the start of the file, as an editor that saves in place does, without
// cutting the file short (fusefat does not shorten files).
void overwrite(const std::filesystem::path& path, std::string_view content) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// "1024×A 20×B" for 1024 bytes A then 20 bytes B: failures stay readable.
std::string runs(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t end = std::min(bytes.find_first_not_of(bytes[i], i), bytes.size());
    text += (text.empty() ? "" : " ") + std::to_string(end - i) + "×" + bytes[i];
    i = end;
  }
  return text;
}

// The body of a 200 answer to GET `target`, else what went wrong.
std::string body_of(Client& client, std::string_view target) {
  if (!client.send(get(target))) {
    return "(not sent)";
  }
  const std::optional<Response> response = client.read_response();
  if (!response) {
    return "(no answer)";
  }
  return response->status == 200 ? response->body : "(" + std::to_string(response->status) + ")";
}

// The same answers on a local disk and on a FAT image whose times do not show writes.
class CurrentContentTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      fat_ = std::make_unique<FatMount>(dir_);
      if (!fat_->why_not().empty()) {
        GTEST_SKIP() << "no FAT file system through FUSE: " << fat_->why_not();
      }
      base_ = fat_->path();
    } else {
      base_ = dir_.path();
    }
    root_ = base_ / "site";
    std::filesystem::create_directory(root_);
  }

  std::unique_ptr<ServiceRunner> serve() {
    return std::make_unique<ServiceRunner>(site::make_serve_state(root_.string(), "", false));
  }

  // Sets the times of `path` back to a fixed moment long past: a server that trusts times
  // takes the entry as settled and unchanged.
  static void age(const std::filesystem::path& path) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - 1h);
    const auto aged = std::filesystem::last_write_time(path);
    std::filesystem::last_write_time(path, aged - aged.time_since_epoch() % 10s);
  }

  TestFolder dir_;
  std::unique_ptr<FatMount> fat_;  // goes after the server, which each test holds itself
  std::filesystem::path base_;
  std::filesystem::path root_;
};

TEST_P(CurrentContentTest, AFileRewrittenWithItsTimesUnchangedIsServedAsItNowIs) {
  const auto file = root_ / "a.txt";
  write_file(file, std::string(1024, 'A'));
  age(file);
  const auto times = std::filesystem::last_write_time(file);
  auto service = serve();
  Client client(service->port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(runs(body_of(client, "/a.txt")), "1024×A");
  }

  struct Case {
    std::string content;
    const char* what;
  };
  const Case cases[] = {
      {std::string(1024, 'B'), "same size"},
      {std::string(3000, 'C'), "longer"},
      {std::string(20 * 1024, 'D'), "longer than what goes with the head"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    overwrite(file, c.content);
    std::filesystem::last_write_time(file, times);
    EXPECT_EQ(runs(body_of(client, "/a.txt")), runs(c.content));
    EXPECT_EQ(runs(body_of(client, "/a.txt")), runs(c.content));
  }
}

TEST_P(CurrentContentTest, AListingShowsTheEntriesAsTheyNowAre) {
  const auto folder = root_ / "docs";
  std::filesystem::create_directory(folder);
  write_file(folder / "one.txt", "1");
  age(folder);
  const auto times = std::filesystem::last_write_time(folder);
  auto service = serve();
  Client client(service->port());
  for (int i = 0; i < 2; ++i) {
    const std::string page = body_of(client, "/docs/");
    ASSERT_NE(page.find(">one.txt<"), std::string::npos) << page;
  }

  std::filesystem::rename(folder / "one.txt", folder / "two.txt");  // same length of name
  std::filesystem::last_write_time(folder, times);
  std::string page = body_of(client, "/docs/");
  EXPECT_EQ(page.find(">one.txt<"), std::string::npos) << page;
  EXPECT_NE(page.find(">two.txt<"), std::string::npos) << page;

  write_file(folder / "new.txt", "n");
  std::filesystem::last_write_time(folder, times);
  page = body_of(client, "/docs/");
  EXPECT_NE(page.find(">new.txt<"), std::string::npos) << page;
}

// Waits, at most `limit`, until no file below `folder` is open; the count at the end.
std::size_t open_files_below_after_settling(const std::filesystem::path& folder,
                                            std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::size_t count;
  while ((count = open_files_below(folder)) > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  return count;
}

// An open file keeps a deleted file's space and stops a removable disk from being unmounted: a
// server with no requests holds none, and serves them again as before.
TEST_P(CurrentContentTest, AnIdleServerHoldsNoFileOpen) {
  if (GetParam()) {
    // Never kept open through FUSE, which checks a file's data only when it is opened.
    write_file(root_ / "probe", "p");
    EXPECT_FALSE(site::FileSource::open_regular(root_ / "probe")->may_stay_open());
  }

  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    write_file(root_ / name, name);
  }
  auto service = serve();
  Client client(service->port());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "a.txt"}) {
      ASSERT_EQ(body_of(client, std::string("/") + name), name);
    }
    EXPECT_EQ(open_files_below_after_settling(root_, 30s), 0u);
    EXPECT_TRUE(client.connected());  // the connection stays; only the files go
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CurrentContentTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FatThroughFuse" : "Local"; });

// The user swaps the served folder for another one of the same name: both the listing and the
// files come from the folder that now has the name. Only on a local disk: fusefat loses the
// entries of a folder it renames.
TEST(CurrentContent, AServedFolderRenamedAwayAndBackWithOtherContent) {
  TestFolder dir;
  const auto base = dir.path();
  const auto root = dir.folder("site");
  write_file(root / "a.txt", "old!");
  write_file(root / "old-only.txt", "x");
  ServiceRunner service(site::make_serve_state(root.string(), "", false));
  Client client(service.port());
  ASSERT_EQ(body_of(client, "/a.txt"), "old!");
  ASSERT_NE(body_of(client, "/").find(">old-only.txt<"), std::string::npos);

  const auto other = base / "other";
  std::filesystem::create_directory(other);
  write_file(other / "a.txt", "new!");
  write_file(other / "new-only.txt", "y");
  std::filesystem::rename(root, base / "away");
  EXPECT_EQ(body_of(client, "/a.txt"), "(404)");
  std::filesystem::rename(other, root);

  EXPECT_EQ(body_of(client, "/a.txt"), "new!");
  const std::string page = body_of(client, "/");
  EXPECT_EQ(page.find(">old-only.txt<"), std::string::npos) << page;
  EXPECT_NE(page.find(">new-only.txt<"), std::string::npos) << page;
}

// A write through a shared memory map need not move the file's times: the kernel moves them
// when a clean page is first written, not at every later write to it.
TEST(CurrentContent, AFileWrittenThroughASharedMapIsServedAsItNowIs) {
  TestFolder dir;
  const auto root = dir.folder("site");
  const auto file = root / "mapped.txt";
  constexpr std::size_t kSize = 4096;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  void* map = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(map, MAP_FAILED);
  char* bytes = static_cast<char*>(map);
  std::fill_n(bytes, kSize, 'A');
  // Older than a second by the time it is first served: a server that trusts settled times
  // would keep this version.
  std::this_thread::sleep_for(1300ms);

  ServiceRunner service(site::make_serve_state(root.string(), "", false));
  Client client(service.port());
  for (const char fill : {'A', 'A', 'B', 'C'}) {
    SCOPED_TRACE(fill);
    std::fill_n(bytes, kSize, fill);
    ASSERT_TRUE(client.send(get("/mapped.txt")));
    const std::optional<Response> response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(runs(response->body), runs(std::string(kSize, fill)));
  }
  ::munmap(map, kSize);
}

}  // namespace
}  // namespace tollamo::http

// Benchmark driver for the folder watcher: makes a tree of 10,000 files in 1,000 folders in a
// temporary folder, watches it, and prints the time until watching starts, the resident
// memory that adds (and the system's watches, which live in kernel memory), the CPU the
// process uses over N idle seconds, and the time from one more edit to its burst. Not
// installed.
//
//   tollamo_bench_watch [--idle-seconds N] [--polling]
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "watch/folder_watcher.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  unsigned idle_seconds = 60;
  bool polling = false;
};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--polling") {
      options.polling = true;
    } else if (arg == "--idle-seconds" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      const auto r = std::from_chars(text.data(), text.data() + text.size(), options.idle_seconds);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

// Resident set size of this process, in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The inotify watches this process holds, from the descriptors' fdinfo.
long inotify_watches() {
  long watches = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec).string() != "anon_inode:inotify") {
      continue;
    }
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string line;
    while (std::getline(info, line)) {
      watches += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
    }
  }
  return watches;
}

// 10 folders at the top, 99 below each: 1,000 folders with 10 files each.
void make_tree(const fs::path& root) {
  for (int top = 0; top < 10; ++top) {
    const fs::path a = root / ("section" + std::to_string(top));
    for (int sub = -1; sub < 99; ++sub) {
      const fs::path folder = sub < 0 ? a : a / ("part" + std::to_string(sub));
      fs::create_directories(folder);
      for (int f = 0; f < 10; ++f) {
        std::ofstream(folder / ("page" + std::to_string(f) + ".html")) << "<p>" << f << "</p>\n";
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::cerr << "usage: tollamo_bench_watch [--idle-seconds N] [--polling]\n";
    return 2;
  }
  const fs::path base =
      fs::temp_directory_path() / ("tollamo-bench-watch-" + std::to_string(getpid()));
  const fs::path root = base / "site";
  make_tree(root);

  boost::asio::io_context context;
  auto work = boost::asio::make_work_guard(context);
  std::thread loop([&] { context.run(); });

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<tollamo::watch::WatchMode> mode;
  std::optional<Clock::time_point> burst_at;
  tollamo::watch::WatchOptions watch_options;
  if (options.polling) {
    watch_options.notification_untrusted = [](const fs::path&) { return true; };
  }
  int status = 0;
  {
    tollamo::watch::FolderWatcher watcher(context.get_executor(), watch_options);
    const long rss_before = resident_kib();
    const Clock::time_point start = Clock::now();
    auto subscription = watcher.watch(
        root,
        [&](const tollamo::watch::Burst&) {
          std::lock_guard lock(mutex);
          burst_at = Clock::now();
          changed.notify_all();
        },
        [&](tollamo::watch::WatchMode m) {
          std::lock_guard lock(mutex);
          mode = m;
          changed.notify_all();
        });
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return mode.has_value(); });
    }
    const double started_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const long rss_after = resident_kib();
    std::printf("watch: tree of 10000 files in 1000 folders, mode %s\n",
                *mode == tollamo::watch::WatchMode::live ? "live (实时)" : "polling (轮询)");
    std::printf("watch: watching started after %.1f ms\n", started_ms);
    std::printf(
        "watch: resident memory %+.2f MiB (%ld KiB before, %ld after); %ld inotify watches\n",
        static_cast<double>(rss_after - rss_before) / 1024.0, rss_before, rss_after,
        inotify_watches());
    std::fflush(stdout);

    const double cpu_before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
    const double cpu_used = cpu_seconds() - cpu_before;
    std::printf("watch: CPU used over %u idle seconds: %.3f s (%.3f%% of one core)\n",
                options.idle_seconds, cpu_used, 100.0 * cpu_used / options.idle_seconds);
    std::fflush(stdout);

    const Clock::time_point wrote = Clock::now();
    std::ofstream(root / "section3" / "part41" / "page7.html") << "<p>edited</p>\n";
    {
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return burst_at.has_value(); })) {
        std::printf("watch: no burst within 30 s of an edit\n");
        status = 1;
      } else {
        std::printf("watch: edit to burst %.1f ms (quiet %lld ms included)\n",
                    std::chrono::duration<double, std::milli>(*burst_at - wrote).count(),
                    static_cast<long long>(watch_options.quiet.count()));
      }
    }
    std::fflush(stdout);
  }
  work.reset();
  loop.join();
  std::error_code ec;
  fs::remove_all(base, ec);
  return status;
}

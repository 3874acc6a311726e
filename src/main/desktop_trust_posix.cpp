// Trust on the Linux desktop: certutil, run without a shell, adds the authority to the NSS
// database in ~/.pki/nssdb (made with an empty password when there is none yet).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/platform.hpp"
#include "config/system_text.hpp"
#include "config/utf8_path.hpp"
#include "main/desktop_trust.hpp"

extern char** environ;

namespace tollamo::app {
namespace {

namespace fs = std::filesystem;
using config::Error;
using config::Result;

// certutil answers at once; a bound for a database locked by a browser or a slow disk.
constexpr auto kProgramTime = std::chrono::seconds(30);
constexpr std::size_t kOutputKept = 600;

std::optional<fs::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') {
      continue;  // a relative entry would run whatever the working folder holds
    }
    fs::path candidate = fs::path(std::string(dir)) / std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

struct Outcome {
  int exit_code = -1;   // -1: did not run or did not end by itself
  std::string output;   // standard output and error, as much as was kept
  std::string failure;  // why it did not run, when it did not
};

// Runs `program` with `args`, standard input from /dev/null, and collects its output.
Outcome run(const fs::path& program, const std::vector<std::string>& args) {
  Outcome outcome;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    outcome.failure = config::system_text(std::error_code(errno, std::generic_category()));
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (rc != 0) {
    ::close(pipe_ends[0]);
    outcome.failure = config::system_text(std::error_code(rc, std::generic_category()));
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + kProgramTime;
  bool timed_out = false;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{pipe_ends[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // every writer has closed: the program has ended
    }
    if (outcome.output.size() < kOutputKept) {
      outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(pipe_ends[0]);
  if (timed_out) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    outcome.failure = "超过 30 秒没有结束";
  } else if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else {
    outcome.failure = "被信号 " + std::to_string(WTERMSIG(status)) + " 终止";
  }
  if (outcome.output.size() > kOutputKept) {
    outcome.output.resize(kOutputKept);
  }
  while (!outcome.output.empty() &&
         (outcome.output.back() == '\n' || outcome.output.back() == ' ')) {
    outcome.output.pop_back();
  }
  return outcome;
}

std::string told(const Outcome& o) {
  std::string text = o.failure.empty() ? "退出码 " + std::to_string(o.exit_code) : o.failure;
  if (!o.output.empty()) {
    text += "：" + o.output;
  }
  return text;
}

// A temporary file holding the PEM, removed when the object goes.
class PemFile {
 public:
  explicit PemFile(const std::string& pem) {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "tollamo-ca-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      error_ = config::system_text(std::error_code(errno, std::generic_category()));
      return;
    }
    path_ = pattern;
    std::string_view rest = pem;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        error_ = config::system_text(std::error_code(errno, std::generic_category()));
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && error_.empty()) {
      error_ = config::system_text(std::error_code(errno, std::generic_category()));
    }
  }
  ~PemFile() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  PemFile(const PemFile&) = delete;
  PemFile& operator=(const PemFile&) = delete;

  const std::string& error() const { return error_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::string error_;
};

}  // namespace

Result<std::string> trust_on_this_desktop(const TrustedCertificate& certificate) {
  const std::optional<fs::path> certutil = find_on_path("certutil");
  if (!certutil) {
    return Error{
        "未找到 certutil，无法加入本机浏览器的证书库：请先安装 libnss3-tools"
        "（sudo apt install libnss3-tools），再点一次。"};
  }
  const std::optional<fs::path> home = config::platform::profile_folder();
  if (!home) {
    return Error{"无法确定用户主目录，无法加入本机证书库"};
  }
  const fs::path db = *home / ".pki" / "nssdb";
  const std::string where = "sql:" + db.string();
  std::error_code ec;
  if (!fs::exists(db / "cert9.db", ec)) {
    if (const std::error_code made = config::platform::create_folders(db)) {
      return Error{"无法创建证书库目录 " + config::path_to_utf8(db) + "：" +
                   config::system_text(made)};
    }
    ::chmod((*home / ".pki").c_str(), 0700);
    ::chmod(db.c_str(), 0700);
    const Outcome made = run(*certutil, {"-N", "--empty-password", "-d", where});
    if (made.exit_code != 0) {
      return Error{"certutil 未能创建证书库 " + config::path_to_utf8(db) + "（" + told(made) +
                   "）"};
    }
  }
  PemFile file(certificate.pem);
  if (!file.error().empty()) {
    return Error{"无法写入临时证书文件：" + file.error()};
  }
  // An older authority of the same name (before a reset) goes, so only the current one is
  // trusted. Bounded: a name can be held by a few entries at most.
  for (int i = 0; i < 8; ++i) {
    if (run(*certutil, {"-D", "-d", where, "-n", certificate.name}).exit_code != 0) {
      break;
    }
  }
  const Outcome added = run(*certutil, {"-A", "-d", where, "-n", certificate.name, "-t", "C,,",
                                        "-a", "-i", file.path().string()});
  if (added.exit_code != 0) {
    return Error{"certutil 未能把证书加入 " + config::path_to_utf8(db) + "（" + told(added) +
                 "）"};
  }
  return std::string(
      "已加入本机证书库 ~/.pki/nssdb：Chrome、Chromium 重新打开后即信任此证书"
      "（Firefox 使用自己的证书库，需在其设置里导入）。");
}

}  // namespace tollamo::app

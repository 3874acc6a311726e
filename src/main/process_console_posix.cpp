#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "main/process_console.hpp"

namespace tollamo::app {

void attach_parent_console() {
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  signal(SIGPIPE, SIG_IGN);
}

std::string current_directory() {
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) {
    return {};
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

}  // namespace tollamo::app

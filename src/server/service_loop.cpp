#include "server/service_loop.hpp"

#include <cstdio>
#include <exception>

#include "server/texts.hpp"

namespace tollamo::server {

namespace {

void report(const char* what) {
  std::fprintf(stderr, "%s%s\n", texts::kLoopFailure.data(), what);
  std::fflush(stderr);
}

}  // namespace

ServiceLoop::ServiceLoop()
    // One thread: the scheduler skips the work of waking other threads.
    : context_(std::make_shared<boost::asio::io_context>(1)),
      work_(boost::asio::make_work_guard(*context_)) {
  thread_ = std::thread([context = context_] {
    // A handler that throws must not end the server's loop.
    for (;;) {
      try {
        context->run();
        return;
      } catch (const std::exception& e) {
        report(e.what());
      } catch (...) {
        report("");
      }
    }
  });
}

void ServiceLoop::release(bool join) {
  work_.reset();
  if (!thread_.joinable()) {
    return;
  }
  if (join && !on_loop_thread()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

ServiceLoop::~ServiceLoop() {
  release(false);
}

}  // namespace tollamo::server

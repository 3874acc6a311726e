// The asynchronous runtime's thread pool.
#include "main/runtime.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "console/console.hpp"

namespace tollamo::app {

Runtime::Runtime(unsigned threads) : work_(boost::asio::make_work_guard(ioc_)) {
  if (threads == 0) {
    threads = std::max(2u, std::thread::hardware_concurrency());
  }
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // A handler that throws must not take the whole pool down with it.
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (const std::exception& e) {
          console::err_line(std::string("[tollamo] 后台任务异常：") + e.what());
        } catch (...) {
          console::err_line("[tollamo] 后台任务异常");
        }
      }
    });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  std::lock_guard lock(stop_mutex_);
  work_.reset();
  ioc_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }
}

}  // namespace tollamo::app

// The asynchronous runtime: one io_context served by a small thread pool. Commands marked
// "task", the serve tasks of running servers and the background tasks of the run modes run here.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <thread>
#include <vector>

namespace tollamo::app {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);  // 0: max(2, hardware threads)
  ~Runtime();                              // stops and joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }
  boost::asio::io_context& context() { return ioc_; }
  // Stops the loop at once (pending work is dropped) and joins the threads. Idempotent; call it
  // from outside the runtime's own threads.
  void stop();

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::mutex stop_mutex_;  // serialises stop()
  std::vector<std::thread> threads_;
};

}  // namespace tollamo::app

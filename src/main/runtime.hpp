// The asynchronous runtime: one io_context served by a small thread pool. Commands marked
// "task", the starts and stops of servers and the background tasks of the run modes run here.
// Requests to the servers never do: each server answers on an event loop of its own, and its
// file-system calls block only that loop, so this pool stays free for commands.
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

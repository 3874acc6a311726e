// One event loop on a thread of its own, for the connections of one running server. Nothing
// else runs on it, so a file-system call that hangs there stalls that server alone, never the
// other servers or the command runtime; and with a single thread the service needs no strands
// or locks on its request path.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>

namespace tollamo::server {

class ServiceLoop {
 public:
  ServiceLoop();  // starts the thread; the loop waits for work until released
  // Releases the loop: its thread ends once no work is left. Joins the thread when `join` and
  // the caller is another thread; otherwise leaves it to end by itself.
  void release(bool join);
  ~ServiceLoop();  // release(false) unless released before
  ServiceLoop(const ServiceLoop&) = delete;
  ServiceLoop& operator=(const ServiceLoop&) = delete;

  boost::asio::io_context& context() { return *context_; }
  boost::asio::io_context::executor_type executor() { return context_->get_executor(); }
  bool on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  // Shared with the thread, so a loop left to end by itself outlives this object.
  std::shared_ptr<boost::asio::io_context> context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace tollamo::server

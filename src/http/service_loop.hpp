// The event loops of one running server, each on a thread of its own. The connections' loop
// runs nothing but that server's requests, so a file-system call that hangs there stalls that
// server alone, never the other servers or the command runtime; and with a single thread the
// service needs no strands or locks on its request path. The listener's loop holds the
// listening socket and never touches the file system, so a stop can always close the socket
// on the thread that accepts on it, at once.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <future>
#include <memory>
#include <utility>
#include <thread>

namespace tollamo::http {

class ServiceLoop {
 public:
  ServiceLoop();  // starts both threads; the loops wait for work until released
  // Releases the loops: each thread ends once its loop has no work left, and a process-wide
  // reaper joins it then and destroys its context; the caller never waits. Idempotent.
  void release();
  ~ServiceLoop();  // release()
  ServiceLoop(const ServiceLoop&) = delete;
  ServiceLoop& operator=(const ServiceLoop&) = delete;

  // The listener's loop: open the listening socket here. (A socket cannot move between event
  // loops everywhere: on Windows it stays tied to the completion port it was first used with.)
  boost::asio::io_context& context() { return *listener_; }
  boost::asio::io_context::executor_type executor() { return listener_->get_executor(); }
  // The connections' loop.
  boost::asio::io_context& connections_context() { return *connections_; }
  boost::asio::io_context::executor_type connections_executor() {
    return connections_->get_executor();
  }

  // Keeps both contexts alive while held: for sockets and timers of a server that may be
  // destroyed on another thread after its loop was released and reaped.
  std::shared_ptr<void> keep_contexts() const {
    return std::make_shared<std::pair<std::shared_ptr<boost::asio::io_context>,
                                      std::shared_ptr<boost::asio::io_context>>>(listener_,
                                                                                 connections_);
  }

  // Loop threads of this process started and not joined yet. Any thread.
  static std::size_t threads_not_joined();
  // Ready once both threads of this loop have been joined and its contexts, with whatever they
  // still held, destroyed (its ServiceLoop gone too). Any thread.
  std::shared_future<void> joined() const { return joined_; }

  struct Threads;  // shared with the reaper

 private:
  std::shared_ptr<boost::asio::io_context> listener_;
  std::shared_ptr<boost::asio::io_context> connections_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> listener_work_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> connections_work_;
  std::shared_ptr<Threads> threads_;
  std::shared_future<void> joined_;
};

}  // namespace tollamo::http

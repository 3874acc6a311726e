#include "http/service_loop.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "http/texts.hpp"

// Asio's threading types depend on include order with this toolchain unless the build fixes
// them for every file (cmake/WindowsCross.cmake); this file includes Asio before anything else.
#if defined(_WIN32) && !defined(BOOST_ASIO_HAS_PTHREADS)
#error "the Windows build must define BOOST_ASIO_HAS_PTHREADS for every file"
#endif

namespace tollamo::http {

struct ServiceLoop::Threads {
  std::shared_ptr<boost::asio::io_context> listener;
  std::shared_ptr<boost::asio::io_context> connections;
  std::thread listener_thread;
  std::thread connections_thread;
  int ended = 0;  // guarded by the reaper's mutex
  std::promise<void> joined;
};

namespace {

std::atomic<std::size_t> not_joined{0};

// A loop's context whose pending handlers can be destroyed once its thread has been joined, while
// the sockets and timers of its server may still be alive (the server keeps the context).
// Its services are shut down exactly once: a second shutdown of a Windows completion port joins
// its timer thread again, and with Asio's Win32 threads that closes the thread's event handle a
// second time, by then often another loop's handle (whose timers then never fire).
class LoopContext final : public boost::asio::io_context {
 public:
  using boost::asio::io_context::io_context;
  ~LoopContext() {
    if (!shut_down_) {
      shutdown();
    }
    destroy();  // leaves no service for the base destructor to shut down again
  }
  // The reaper's, once the loop's thread has been joined; the last holder destroys it later.
  void destroy_pending_handlers() {
    shutdown();
    shut_down_ = true;
  }

 private:
  bool shut_down_ = false;
};

void report(const char* what) {
  console::err_line(std::string(texts::kLoopFailure) + what);
}

// Joins the threads of released loops as they end, and destroys their contexts after them, on
// a thread of its own: a stop never waits for a loop that a hung file system holds, and no
// loop's thread or context is left to end beside the next server's.
class Reaper {
 public:
  // Never destroyed: a loop still held up when the process exits may end after any static.
  static Reaper& instance() {
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  void ended(ServiceLoop::Threads& threads) {
    {
      std::lock_guard lock(mutex_);
      ++threads.ended;
    }
    changed_.notify_one();
  }

  void adopt(std::shared_ptr<ServiceLoop::Threads> threads) {
    {
      std::lock_guard lock(mutex_);
      released_.push_back(std::move(threads));
    }
    changed_.notify_one();
  }

 private:
  Reaper() : thread_([this] { run(); }) {}

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return find_ended() != released_.end(); });
      const auto ended = find_ended();
      std::shared_ptr<ServiceLoop::Threads> done = std::move(*ended);
      released_.erase(ended);
      lock.unlock();
      done->listener_thread.join();  // each has returned from its loop, or is returning
      done->connections_thread.join();
      // Handlers left in the queues (a coroutine that waited for nothing more, a capture of the
      // server) go now, with both contexts still alive for whatever they release.
      static_cast<LoopContext&>(*done->listener).destroy_pending_handlers();
      static_cast<LoopContext&>(*done->connections).destroy_pending_handlers();
      not_joined.fetch_sub(2);
      std::promise<void> joined = std::move(done->joined);
      done.reset();  // the contexts go here unless their ServiceLoop still holds them
      joined.set_value();
      lock.lock();
    }
  }

  std::vector<std::shared_ptr<ServiceLoop::Threads>>::iterator find_ended() {
    for (auto it = released_.begin(); it != released_.end(); ++it) {
      if ((*it)->ended == 2) {
        return it;
      }
    }
    return released_.end();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<ServiceLoop::Threads>> released_;  // guarded by mutex_
  std::thread thread_;
};

// Runs `context` until it has no work left. A handler that throws must not end the loop.
void run_loop(boost::asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("");
    }
  }
}

}  // namespace

ServiceLoop::ServiceLoop()
    // One thread each: the scheduler skips the work of waking other threads.
    : listener_(std::make_shared<LoopContext>(1)),
      connections_(std::make_shared<LoopContext>(1)),
      listener_work_(boost::asio::make_work_guard(*listener_)),
      connections_work_(boost::asio::make_work_guard(*connections_)),
      threads_(std::make_shared<Threads>()) {
  Reaper& reaper = Reaper::instance();
  not_joined.fetch_add(2);
  Threads& threads = *threads_;
  joined_ = threads.joined.get_future().share();
  threads.listener = listener_;
  threads.connections = connections_;
  // The reaper holds `threads` from release() until both have been joined; before that, this.
  threads.listener_thread = std::thread([&threads, &reaper, context = listener_.get()] {
    run_loop(*context);
    reaper.ended(threads);
  });
  threads.connections_thread = std::thread([&threads, &reaper, context = connections_.get()] {
    run_loop(*context);
    reaper.ended(threads);
  });
}

void ServiceLoop::release() {
  if (!threads_) {
    return;
  }
  listener_work_.reset();
  connections_work_.reset();
  Reaper::instance().adopt(std::move(threads_));
}

std::size_t ServiceLoop::threads_not_joined() {
  return not_joined.load();
}

ServiceLoop::~ServiceLoop() {
  release();
}

}  // namespace tollamo::http

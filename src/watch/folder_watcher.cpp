#include "watch/folder_watcher.hpp"

#include <boost/asio/post.hpp>
#include <system_error>

#include "watch/subscriber.hpp"
#include "watch/watch_core.hpp"

namespace tollamo::watch {

namespace {

// The key subscriptions of one folder share a watch by: absolute, normal, no trailing separator.
std::filesystem::path root_key(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(root, ec);
  if (ec) {
    key = root;
  }
  key = key.lexically_normal();
  if (!key.has_filename() && key.has_relative_path()) {
    key = key.parent_path();
  }
  return key;
}

}  // namespace

FolderWatcher::FolderWatcher(boost::asio::any_io_executor executor, WatchOptions options)
    : core_(std::make_shared<detail::Core>(std::move(executor), std::move(options))) {}

FolderWatcher::~FolderWatcher() {
  for (const auto& subscriber : core_->enrolled()) {
    subscriber->stop();
  }
  // The core lets go of the system's watches on its strand; its pending waits keep it until
  // then.
  const detail::Strand strand = core_->strand();
  boost::asio::post(strand, [core = std::move(core_)] { core->shutdown(); });
}

FolderWatcher::Subscription FolderWatcher::watch(const std::filesystem::path& root,
                                                 std::function<void(const Burst&)> on_burst,
                                                 std::function<void(WatchMode)> on_mode) {
  auto subscriber = std::make_shared<detail::Subscriber>(
      root_key(root), std::move(on_burst), std::move(on_mode), core_, core_->strand());
  core_->enrol(subscriber);
  boost::asio::post(core_->strand(), [core = core_, subscriber] { core->subscribe(subscriber); });
  return Subscription(std::move(subscriber));
}

FolderWatcher::Subscription& FolderWatcher::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    subscriber_ = std::move(other.subscriber_);
  }
  return *this;
}

void FolderWatcher::Subscription::reset() {
  if (!subscriber_) {
    return;
  }
  const std::shared_ptr<detail::Subscriber> subscriber = std::move(subscriber_);
  subscriber->stop();
  if (std::shared_ptr<detail::Core> core = subscriber->core.lock()) {
    boost::asio::post(subscriber->strand, [core, subscriber] { core->unsubscribe(subscriber); });
  }
}

}  // namespace tollamo::watch

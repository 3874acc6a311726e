#include "http/kept_files.hpp"

#include <algorithm>
#include <optional>

namespace tollamo::http {

KeptFiles::KeptFiles(boost::asio::any_io_executor executor, DescriptorBudget& budget,
                     std::size_t capacity, std::chrono::milliseconds idle_close)
    : budget_(budget),
      capacity_(capacity),
      idle_close_(idle_close),
      idle_timer_(std::move(executor)) {}

KeptFiles::~KeptFiles() {
  alive_.reset();
}

KeptFile KeptFiles::open(const std::filesystem::path& path, const site::FileIdentity& probed) {
  ++uses_;
  const auto same_path = [&path](const Entry& e) { return e.path.native() == path.native(); };
  auto kept = std::find_if(entries_.begin(), entries_.end(), same_path);
  // The path names the very file held open, so a read through it sees every write made since,
  // however the file's times moved. The size is the one just probed.
  if (kept != entries_.end() && site::same_file(kept->file->identity(), probed)) {
    kept->last_use = uses_;
    kept->used_at = Clock::now();
    return KeptFile{kept->file, probed.size};
  }
  if (kept != entries_.end()) {
    entries_.erase(kept);  // another file now: its descriptor goes once no send holds it
  }
  std::optional<site::FileSource> opened = site::FileSource::open_regular(path);
  if (!opened) {
    return {};
  }
  auto file = std::make_shared<const site::FileSource>(std::move(*opened));
  const KeptFile answer{file, file->size()};
  if (capacity_ == 0 || !file->may_stay_open()) {
    return answer;
  }
  BudgetLease lease(budget_, 1);
  if (!lease.held()) {
    return answer;  // counted under the connection that sends it, closed after
  }
  if (entries_.size() == capacity_) {
    entries_.erase(
        std::min_element(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; }));
  }
  entries_.push_back(Entry{path, file, std::move(lease), uses_, Clock::now()});
  close_idle_later();
  return answer;
}

void KeptFiles::close_idle_later() {
  if (timer_set_ || entries_.empty()) {
    return;
  }
  const auto oldest =
      std::min_element(entries_.begin(), entries_.end(),
                       [](const Entry& a, const Entry& b) { return a.used_at < b.used_at; });
  timer_set_ = true;
  idle_timer_.expires_at(oldest->used_at + idle_close_);
  idle_timer_.async_wait(
      [this, alive = std::weak_ptr<int>(alive_)](const boost::system::error_code&) {
        if (alive.expired()) {
          return;
        }
        timer_set_ = false;
        close_idle();
      });
}

void KeptFiles::close_idle() {
  const Clock::time_point now = Clock::now();
  std::erase_if(entries_, [&](const Entry& e) { return now - e.used_at >= idle_close_; });
  close_idle_later();
}

}  // namespace tollamo::http

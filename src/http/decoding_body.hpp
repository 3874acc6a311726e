// Precompressed files decoded as they are sent, for a client that does not take their coding
// (a phone over plain HTTP asks for gzip but never for br). The file is read and decoded in
// pieces through fixed buffers, so an answer holds the same memory whatever the file's size:
// the buffers here, and the coding's own window (for brotli as large as the file's encoder
// chose, at most 16 MiB; 32 KiB for gzip). That memory is taken from a DecodingRoom before the
// decoder starts, so the decoders of the whole process hold at most the room's size at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "http/descriptor_budget.hpp"
#include "site/file_source.hpp"

namespace tollamo::http {

enum class Coding { brotli, gzip };

// "br" or "gzip"; nothing for any other name.
std::optional<Coding> coding_named(std::string_view name);

// The bytes every decoder of the process may hold at once. Each answer decoded on the fly takes
// the most its decoder can use (decoding_charge) before it starts and gives it back as it ends;
// its decoder is held to that much. Room goes to those waiting for it in the order they came.
class DecodingRoom {
 public:
  // The process's room: seventeen decoders of the usual brotli window (4 MiB), six of the
  // largest (16 MiB), over a thousand gzip ones. A brotli decoder is charged its window and
  // the most its tables can take (2.8 MiB), though real files' tables take far less.
  static constexpr std::uint64_t kProcessBytes = 120ull * 1024 * 1024;

  explicit DecodingRoom(std::uint64_t capacity) : capacity_(capacity) {}
  DecodingRoom(const DecodingRoom&) = delete;
  DecodingRoom& operator=(const DecodingRoom&) = delete;

  static DecodingRoom& process();

  // Takes `bytes` if they are free and nobody is waiting for room. Any thread. A charge larger
  // than the whole room is taken only when the room is empty.
  bool try_take(std::uint64_t bytes);
  void give_back(std::uint64_t bytes);

  // Waits for `bytes`: once they are free and every earlier waiter has had its room, they are
  // taken for this one and `granted` is called, under the room's lock and on any thread (it
  // must only hand work to the waiter's thread). Returns the wait's ticket.
  std::uint64_t wait(std::uint64_t bytes, std::function<void()> granted);
  // Ends a wait: true when the bytes were taken for it (the caller now holds them).
  bool end_wait(std::uint64_t ticket);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t in_use() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::uint64_t ticket;
    std::uint64_t bytes;
    std::function<void()> granted;
  };
  bool fits(std::uint64_t bytes) const;  // under mutex_
  void grant_waiters();                  // under mutex_

  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::uint64_t used_ = 0;
  std::uint64_t next_ticket_ = 1;
  std::deque<Waiter> waiters_;
  std::vector<std::uint64_t> granted_;  // tickets given their room, not yet ended
};

// Bytes taken from a DecodingRoom, given back when destroyed.
class RoomLease {
 public:
  RoomLease() = default;
  // Bytes the holder already took from `room`.
  RoomLease(DecodingRoom& room, std::uint64_t bytes) : room_(&room), bytes_(bytes) {}
  RoomLease(RoomLease&& other) noexcept
      : room_(std::exchange(other.room_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  RoomLease& operator=(RoomLease&& other) noexcept {
    if (this != &other) {
      release();
      room_ = std::exchange(other.room_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~RoomLease() { release(); }
  // Takes `bytes` from `room` if they are free; check held().
  static RoomLease take(DecodingRoom& room, std::uint64_t bytes) {
    return room.try_take(bytes) ? RoomLease(room, bytes) : RoomLease();
  }
  bool held() const { return room_ != nullptr; }
  std::uint64_t bytes() const { return bytes_; }
  void release() {
    if (room_ != nullptr) {
      room_->give_back(bytes_);
      room_ = nullptr;
      bytes_ = 0;
    }
  }

 private:
  DecodingRoom* room_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// The most memory a decoder of `file` (the first `size` bytes of it) can hold, fixed buffers
// included: for brotli from the window its first byte announces (a stream asking for brotli's
// large window, which browsers refuse too, does not decode), for gzip zlib's 32 KiB window.
std::uint64_t decoding_charge(Coding coding, const site::FileSource& file, std::uint64_t size);

// One file's decoded bytes, read from its start.
class FileDecoder {
 public:
  static constexpr std::size_t kInputBytes = 16 * 1024;

  // Decodes the first `size` bytes of `file` (its size when it was opened). With `room`, the
  // decoder's own allocations are held to what the lease holds beyond the fixed buffers; an
  // allocation past that fails the decoding.
  FileDecoder(Coding coding, std::shared_ptr<const site::FileSource> file, std::uint64_t size,
              RoomLease room = {});
  FileDecoder(FileDecoder&&) noexcept;
  FileDecoder& operator=(FileDecoder&&) noexcept;
  ~FileDecoder();

  // Fills `out` with the next decoded bytes, all of it unless the content ends first: the count
  // (0 once it has ended), or nothing when the file does not decode: corrupt, cut short,
  // unreadable or shrunk, or followed by bytes that are not part of it. A gzip file may hold
  // several members, which follow each other; bytes after the last one that begin no member
  // are ignored, as browsers ignore them.
  std::optional<std::size_t> read(std::span<char> out);
  bool at_end() const { return ended_; }
  // Back to the first byte (after a first pass that counted the length).
  void restart();
  // Lets the file go when every byte of it has been read (the rest comes from the decoder);
  // whether it has gone. No restart after that.
  bool release_file_when_read();
  // The most the decoder's own allocations have held at once.
  std::uint64_t peak_allocated() const;

 private:
  struct Stream;  // the coding's decoder state
  bool fill_input();

  RoomLease room_;  // first, so it goes back after the decoder's memory has
  std::unique_ptr<Stream> stream_;
  std::shared_ptr<const site::FileSource> file_;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;  // of the file, read so far
  std::unique_ptr<char[]> input_;
  std::size_t input_at_ = 0;
  std::size_t input_end_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// The body of an answer decoded as it goes out: the decoder, the piece now going out, and its
// framing (chunks, or the bytes alone when the length was given).
class DecodedBody {
 public:
  static constexpr std::size_t kPieceBytes = 16 * 1024;
  enum class Framing { chunked, plain };

  // `length`: the length the head gave (plain framing), which the bytes must come to exactly.
  DecodedBody(FileDecoder decoder, Framing framing, BudgetLease file_lease,
              std::optional<std::uint64_t> length = std::nullopt);

  // Decodes the next piece; false when the file does not decode, or (with a length given)
  // decodes to more or fewer bytes than that, which a file changed in place since the first
  // pass does: the answer cannot be finished.
  bool decode_next();
  // The current piece, decoded bytes only.
  std::string_view piece() const;
  // The current piece as it goes on the wire: in its chunk, followed by the last chunk once the
  // content has ended.
  std::string_view wire();
  // The content has ended: the current piece is its last.
  bool finished() const { return decoder_.at_end(); }

 private:
  // Room before a piece for its chunk's size line, and after it for the line end and the last
  // chunk.
  static constexpr std::size_t kFrontRoom = 8;
  static constexpr std::size_t kBackRoom = 8;

  FileDecoder decoder_;
  Framing framing_;
  BudgetLease file_lease_;  // the file's descriptor, given back with the file
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;  // of the current piece
  std::optional<std::uint64_t> length_;
  std::uint64_t decoded_ = 0;  // bytes so far
};

}  // namespace tollamo::http

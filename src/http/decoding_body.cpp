#include "http/decoding_body.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tollamo::http {

namespace {

// The fixed buffers of a decoded answer: the file's bytes, the decoded piece and its framing.
constexpr std::uint64_t kBufferBytes = FileDecoder::kInputBytes + DecodedBody::kPieceBytes + 16;
// Beyond its window, brotli's decoder holds one meta-block's prefix codes: at most 256 codes
// each for literals, commands and distances, whose tables take at most 630, 1,080 and 920
// four-byte entries (2.6 MiB), plus its context maps and its state.
constexpr std::uint64_t kBrotliTables = 2816 * 1024;
constexpr std::uint64_t kBrotliState = 64 * 1024;
// The bytes brotli's ring buffer keeps past its window.
constexpr std::uint64_t kBrotliSlack = 1024;
// zlib's inflate state (about 7 KiB) and its 32 KiB window.
constexpr std::uint64_t kGzipDecoder = 48 * 1024;

// The window a brotli stream announces in its first bits; nothing for brotli's large window,
// which is not decoded.
std::optional<int> brotli_window_bits(std::uint8_t first) {
  if ((first & 1) == 0) {
    return 16;
  }
  if (const int n = (first >> 1) & 7; n != 0) {
    return 17 + n;
  }
  const int n = (first >> 4) & 7;
  if (n == 1) {
    return std::nullopt;
  }
  return n == 0 ? 17 : 8 + n;
}

}  // namespace

DecodingRoom& DecodingRoom::process() {
  // Never destroyed: answers still ending on their loops at exit give room back after the
  // statics are gone.
  static DecodingRoom* const room = new DecodingRoom(kProcessBytes);
  return *room;
}

bool DecodingRoom::fits(std::uint64_t bytes) const {
  return used_ == 0 || (bytes <= capacity_ && used_ <= capacity_ - bytes);
}

bool DecodingRoom::try_take(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (!waiters_.empty() || !fits(bytes)) {
    return false;
  }
  used_ += bytes;
  return true;
}

void DecodingRoom::grant_waiters() {
  while (!waiters_.empty() && fits(waiters_.front().bytes)) {
    Waiter waiter = std::move(waiters_.front());
    waiters_.pop_front();
    used_ += waiter.bytes;
    granted_.push_back(waiter.ticket);
    waiter.granted();
  }
}

void DecodingRoom::give_back(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  used_ -= bytes;
  grant_waiters();
}

std::uint64_t DecodingRoom::wait(std::uint64_t bytes, std::function<void()> granted) {
  std::lock_guard lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiters_.push_back({ticket, bytes, std::move(granted)});
  grant_waiters();
  return ticket;
}

bool DecodingRoom::end_wait(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (const auto it = std::find(granted_.begin(), granted_.end(), ticket); it != granted_.end()) {
    granted_.erase(it);
    return true;
  }
  std::erase_if(waiters_, [ticket](const Waiter& w) { return w.ticket == ticket; });
  grant_waiters();  // the one that left may have held back those behind it
  return false;
}

std::uint64_t DecodingRoom::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::size_t DecodingRoom::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

std::uint64_t decoding_charge(Coding coding, const site::FileSource& file, std::uint64_t size) {
  if (coding == Coding::gzip) {
    return kBufferBytes + kGzipDecoder;
  }
  std::uint8_t first = 0;
  std::optional<std::size_t> got;
  if (size > 0) {
    got = file.read_at(std::span(reinterpret_cast<char*>(&first), 1), 0);
  }
  const std::optional<int> bits = got == 1 ? brotli_window_bits(first) : std::nullopt;
  // Without a window it fails at its first byte, holding next to nothing.
  const std::uint64_t window = bits ? std::uint64_t{1} << *bits : 0;
  return kBufferBytes + kBrotliState + kBrotliTables + window + kBrotliSlack;
}

std::optional<Coding> coding_named(std::string_view name) {
  if (name == "br") {
    return Coding::brotli;
  }
  if (name == "gzip") {
    return Coding::gzip;
  }
  return std::nullopt;
}

// One coding's decoder: brotli's state, or zlib's reading the gzip format.
struct FileDecoder::Stream {
  enum class Step {
    need_input,  // took everything it was given
    out_full,    // gave all the room it had
    member_end,  // a gzip member ended; another may follow
    end,         // the content ended
    error,
  };

  Stream(Coding c, std::uint64_t memory_limit) : coding(c), limit(memory_limit) { start(); }
  ~Stream() { stop(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The decoders' allocations, counted against the limit; each block keeps its size before it.
  static constexpr std::size_t kHeader = alignof(std::max_align_t);
  void* allocate(std::size_t bytes) {
    if (bytes > limit || allocated > limit - bytes) {
      return nullptr;  // the decoder fails cleanly
    }
    auto* block = static_cast<char*>(std::malloc(bytes + kHeader));
    if (block == nullptr) {
      return nullptr;
    }
    std::memcpy(block, &bytes, sizeof bytes);
    allocated += bytes;
    peak = std::max(peak, allocated);
    return block + kHeader;
  }
  void release(void* address) {
    if (address == nullptr) {
      return;
    }
    char* block = static_cast<char*>(address) - kHeader;
    std::size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    allocated -= bytes;
    std::free(block);
  }
  static void* brotli_alloc(void* self, std::size_t bytes) {
    return static_cast<Stream*>(self)->allocate(bytes);
  }
  static void brotli_free(void* self, void* address) {
    static_cast<Stream*>(self)->release(address);
  }
  static voidpf zlib_alloc(voidpf self, uInt items, uInt size) {
    return static_cast<Stream*>(self)->allocate(std::size_t{items} * size);
  }
  static void zlib_free(voidpf self, voidpf address) {
    static_cast<Stream*>(self)->release(address);
  }

  void start() {
    if (coding == Coding::brotli) {
      brotli = BrotliDecoderCreateInstance(&brotli_alloc, &brotli_free, this);
      ok = brotli != nullptr;
      if (ok) {
        // The ring buffer is the announced window from the start: grown in steps instead, it
        // would hold its old and new sizes at once while growing.
        ok = BrotliDecoderSetParameter(brotli, BROTLI_DECODER_PARAM_DISABLE_RING_BUFFER_REALLOCATION,
                                       1) &&
             BrotliDecoderSetParameter(brotli, BROTLI_DECODER_PARAM_LARGE_WINDOW, 0);
      }
    } else {
      zlib = z_stream{};
      zlib.zalloc = &zlib_alloc;
      zlib.zfree = &zlib_free;
      zlib.opaque = this;
      // 16 + window bits: the gzip format only, with its header and checksum.
      ok = inflateInit2(&zlib, 16 + MAX_WBITS) == Z_OK;
      zlib_open = ok;
    }
  }

  void stop() {
    if (brotli != nullptr) {
      BrotliDecoderDestroyInstance(brotli);
      brotli = nullptr;
    }
    if (zlib_open) {
      inflateEnd(&zlib);
      zlib_open = false;
    }
  }

  void restart() {
    stop();
    start();
  }

  // The next member of a gzip file.
  bool next_member() { return inflateReset(&zlib) == Z_OK; }

  Step step(const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left) {
    if (!ok) {
      return Step::error;
    }
    if (coding == Coding::brotli) {
      auto* next_in = reinterpret_cast<const std::uint8_t*>(in);
      auto* next_out = reinterpret_cast<std::uint8_t*>(out);
      const BrotliDecoderResult r =
          BrotliDecoderDecompressStream(brotli, &in_left, &next_in, &out_left, &next_out, nullptr);
      in = reinterpret_cast<const char*>(next_in);
      out = reinterpret_cast<char*>(next_out);
      switch (r) {
        case BROTLI_DECODER_RESULT_SUCCESS:
          return Step::end;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
          return Step::need_input;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
          return Step::out_full;
        case BROTLI_DECODER_RESULT_ERROR:
          break;
      }
      return Step::error;
    }
    // zlib counts in uInt; the buffers here are far smaller.
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    zlib.avail_in = static_cast<uInt>(in_left);
    zlib.next_out = reinterpret_cast<Bytef*>(out);
    zlib.avail_out = static_cast<uInt>(out_left);
    const int r = inflate(&zlib, Z_NO_FLUSH);
    in = reinterpret_cast<const char*>(zlib.next_in);
    in_left = zlib.avail_in;
    out = reinterpret_cast<char*>(zlib.next_out);
    out_left = zlib.avail_out;
    switch (r) {
      case Z_STREAM_END:
        return Step::member_end;
      case Z_OK:
      case Z_BUF_ERROR:  // no progress: for want of input or of room
        return out_left == 0 ? Step::out_full : Step::need_input;
      default:
        return Step::error;
    }
  }

  Coding coding;
  std::uint64_t limit;
  std::uint64_t allocated = 0;
  std::uint64_t peak = 0;
  bool ok = false;
  BrotliDecoderState* brotli = nullptr;
  z_stream zlib{};
  bool zlib_open = false;
};

FileDecoder::FileDecoder(Coding coding, std::shared_ptr<const site::FileSource> file,
                         std::uint64_t size, RoomLease room)
    : room_(std::move(room)),
      stream_(std::make_unique<Stream>(
          coding, room_.held() ? room_.bytes() - std::min(room_.bytes(), kBufferBytes)
                               : std::numeric_limits<std::uint64_t>::max())),
      file_(std::move(file)),
      size_(size),
      input_(std::make_unique<char[]>(kInputBytes)) {}

FileDecoder::FileDecoder(FileDecoder&&) noexcept = default;
FileDecoder& FileDecoder::operator=(FileDecoder&&) noexcept = default;
FileDecoder::~FileDecoder() = default;

std::uint64_t FileDecoder::peak_allocated() const {
  return stream_->peak;
}

void FileDecoder::restart() {
  stream_->restart();
  offset_ = 0;
  input_at_ = input_end_ = 0;
  ended_ = failed_ = false;
}

bool FileDecoder::release_file_when_read() {
  if (file_ && offset_ == size_) {
    file_.reset();
  }
  return !file_;
}

// Moves what is left of the input to the front and reads more behind it. False on a read
// error, or when the file ends before the size it had when it was opened.
bool FileDecoder::fill_input() {
  const std::size_t left = input_end_ - input_at_;
  std::memmove(input_.get(), input_.get() + input_at_, left);
  input_at_ = 0;
  input_end_ = left;
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(kInputBytes - left, size_ - offset_));
  if (want == 0) {
    return true;
  }
  if (!file_) {
    return false;
  }
  const std::optional<std::size_t> got =
      file_->read_at(std::span(input_.get() + left, want), offset_);
  if (!got || *got == 0) {
    return false;
  }
  offset_ += *got;
  input_end_ += *got;
  return true;
}

std::optional<std::size_t> FileDecoder::read(std::span<char> out) {
  if (failed_) {
    return std::nullopt;
  }
  char* next_out = out.data();
  std::size_t out_left = out.size();
  while (out_left > 0 && !ended_) {
    if (input_at_ == input_end_ && offset_ < size_ && !fill_input()) {
      failed_ = true;
      return std::nullopt;
    }
    const char* next_in = input_.get() + input_at_;
    std::size_t in_left = input_end_ - input_at_;
    const Stream::Step step = stream_->step(next_in, in_left, next_out, out_left);
    input_at_ = input_end_ - in_left;
    const bool more_input = input_at_ < input_end_ || offset_ < size_;
    switch (step) {
      case Stream::Step::need_input:
        if (!more_input) {  // cut short
          failed_ = true;
          return std::nullopt;
        }
        break;
      case Stream::Step::out_full:
        break;
      case Stream::Step::member_end:
        // Another member only where its magic number follows; anything else is left unread.
        if (input_end_ - input_at_ < 2 && offset_ < size_ && !fill_input()) {
          failed_ = true;
          return std::nullopt;
        }
        if (input_end_ - input_at_ >= 2 && input_[input_at_] == '\x1f' &&
            input_[input_at_ + 1] == '\x8b') {
          if (!stream_->next_member()) {
            failed_ = true;
            return std::nullopt;
          }
        } else {
          ended_ = true;
        }
        break;
      case Stream::Step::end:
        if (more_input) {  // bytes after the end of a brotli stream: not what it claims
          failed_ = true;
          return std::nullopt;
        }
        ended_ = true;
        break;
      case Stream::Step::error:
        failed_ = true;
        return std::nullopt;
    }
  }
  return out.size() - out_left;
}

DecodedBody::DecodedBody(FileDecoder decoder, Framing framing, BudgetLease file_lease,
                         std::optional<std::uint64_t> length)
    : decoder_(std::move(decoder)),
      framing_(framing),
      file_lease_(std::move(file_lease)),
      buffer_(std::make_unique<char[]>(kFrontRoom + kPieceBytes + kBackRoom)),
      length_(length) {}

bool DecodedBody::decode_next() {
  const std::optional<std::size_t> got =
      decoder_.read(std::span(buffer_.get() + kFrontRoom, kPieceBytes));
  if (!got) {
    return false;
  }
  size_ = *got;
  decoded_ += size_;
  if (length_ && (decoded_ > *length_ || (finished() && decoded_ != *length_))) {
    return false;
  }
  if (decoder_.release_file_when_read()) {
    file_lease_ = {};
  }
  return true;
}

std::string_view DecodedBody::piece() const {
  return {buffer_.get() + kFrontRoom, size_};
}

std::string_view DecodedBody::wire() {
  char* const data = buffer_.get() + kFrontRoom;
  if (framing_ == Framing::plain) {
    return {data, size_};
  }
  constexpr std::string_view kLastChunk = "0\r\n\r\n";
  if (size_ == 0) {
    std::memcpy(data, kLastChunk.data(), kLastChunk.size());
    return {data, kLastChunk.size()};
  }
  // The size line, in hexadecimal, right before the piece.
  char* start = data - 2;
  std::memcpy(start, "\r\n", 2);
  for (std::size_t n = size_; n > 0; n >>= 4) {
    *--start = "0123456789abcdef"[n & 0xF];
  }
  char* end = data + size_;
  std::memcpy(end, "\r\n", 2);
  end += 2;
  if (finished()) {
    std::memcpy(end, kLastChunk.data(), kLastChunk.size());
    end += kLastChunk.size();
  }
  return {start, static_cast<std::size_t>(end - start)};
}

}  // namespace tollamo::http

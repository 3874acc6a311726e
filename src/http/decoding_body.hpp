// Precompressed files decoded as they are sent, for a client that does not take their coding
// (a phone over plain HTTP asks for gzip but never for br). The file is read and decoded in
// pieces through fixed buffers, so an answer holds the same memory whatever the file's size:
// the buffers here, and the coding's own window (for brotli as large as the file's encoder
// chose, at most 16 MiB; 32 KiB for gzip).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "http/descriptor_budget.hpp"
#include "site/file_source.hpp"

namespace tollamo::http {

enum class Coding { brotli, gzip };

// "br" or "gzip"; nothing for any other name.
std::optional<Coding> coding_named(std::string_view name);

// One file's decoded bytes, read from its start.
class FileDecoder {
 public:
  static constexpr std::size_t kInputBytes = 16 * 1024;

  // Decodes the first `size` bytes of `file` (its size when it was opened).
  FileDecoder(Coding coding, std::shared_ptr<const site::FileSource> file, std::uint64_t size);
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

 private:
  struct Stream;  // the coding's decoder state
  bool fill_input();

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

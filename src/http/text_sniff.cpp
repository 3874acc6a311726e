#include "http/text_sniff.hpp"

#include <algorithm>
#include <span>

#include "http/decoding_body.hpp"
#include "http/file_answer.hpp"
#include "site/text_charset.hpp"

namespace tollamo::http {

bool starts_as_utf8_text(const std::shared_ptr<const site::FileSource>& file, std::uint64_t size,
                         std::string_view coding, std::vector<char>& scratch) {
  if (scratch.size() < kFirstPart) {
    scratch.resize(kFirstPart);
  }
  site::Utf8Sniff sniff;
  std::size_t seen = 0;
  if (coding.empty()) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, site::kCharsetSniffBytes));
    bool whole = size <= site::kCharsetSniffBytes;
    while (seen < wanted && !sniff.failed()) {
      const std::size_t count = std::min(scratch.size(), wanted - seen);
      const std::optional<std::size_t> got = file->read_at(std::span(scratch.data(), count), seen);
      if (!got) {
        return false;
      }
      sniff.add(std::string_view(scratch.data(), *got));
      seen += *got;
      if (*got < count) {  // shrunk since it was opened: its end is here now
        whole = true;
        break;
      }
    }
    return sniff.says_utf8(whole);
  }
  const std::optional<Coding> known = coding_named(coding);
  if (!known) {
    return false;
  }
  FileDecoder decoder(*known, file, size);
  while (seen < site::kCharsetSniffBytes && !decoder.at_end() && !sniff.failed()) {
    const std::size_t count = std::min(scratch.size(), site::kCharsetSniffBytes - seen);
    const std::optional<std::size_t> got = decoder.read(std::span(scratch.data(), count));
    if (!got) {
      return false;
    }
    sniff.add(std::string_view(scratch.data(), *got));
    seen += *got;
  }
  return sniff.says_utf8(decoder.at_end());
}

}  // namespace tollamo::http

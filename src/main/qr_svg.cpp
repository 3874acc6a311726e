// QR symbols from libqrencode, drawn as one path of module squares.
#include "main/qr_svg.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>

#include "main/command_texts.hpp"

namespace tollamo::app {
namespace {

constexpr int kQuietZone = 4;
constexpr int kMinimumSide = 220;

struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
struct QrInputFree {
  void operator()(QRinput* input) const { QRinput_free(input); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeFree>;

QrCodePtr encode(std::string_view text) {
  if (text.empty()) {
    // The string entry point refuses empty data; an input with no segments gives the
    // standard empty version 1 symbol.
    std::unique_ptr<QRinput, QrInputFree> input(QRinput_new2(0, QR_ECLEVEL_M));
    return QrCodePtr(input ? QRcode_encodeInput(input.get()) : nullptr);
  }
  if (text.find('\0') != std::string_view::npos) {
    // The segmenting entry point reads a C string; bytes after a NUL would be lost, so such
    // text goes whole in byte mode.
    return QrCodePtr(QRcode_encodeData(static_cast<int>(text.size()),
                                       reinterpret_cast<const unsigned char*>(text.data()), 0,
                                       QR_ECLEVEL_M));
  }
  const std::string copy(text);
  // Version 0 asks for the smallest; the 8-bit hint keeps Kanji mode out; case-sensitive so
  // lower-case letters are never folded into alphanumeric mode.
  return QrCodePtr(QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
}

}  // namespace

config::Result<std::string> qr_svg(std::string_view text) {
  if (text.size() > 7089) {
    return config::Error{std::string(texts::kDataTooLong)};  // beyond any QR symbol
  }
  errno = 0;
  const QrCodePtr code = encode(text);
  if (!code) {
    // ERANGE is "does not fit"; anything else (out of memory) is reported the same way, as
    // the only failure the dialog knows.
    return config::Error{std::string(texts::kDataTooLong)};
  }
  const int n = code->width;
  const int side_modules = n + 2 * kQuietZone;
  const int unit = std::max(1, (kMinimumSide + side_modules - 1) / side_modules);
  const std::string w = std::to_string(side_modules * unit);
  const std::string u = std::to_string(unit);

  std::string svg;
  svg.reserve(static_cast<std::size_t>(n) * n * 24 + 256);
  svg += R"(<?xml version="1.0" standalone="yes"?>)";
  svg += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + w + R"(" height=")" +
         w + R"(" viewBox="0 0 )" + w + " " + w + R"(" shape-rendering="crispEdges">)";
  svg += R"(<rect x="0" y="0" width=")" + w + R"(" height=")" + w + R"(" fill="#fff"/>)";
  svg += R"(<path fill="#000" d=")";
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if ((code->data[y * n + x] & 1) == 0) {
        continue;
      }
      const std::string left = std::to_string((x + kQuietZone) * unit);
      const std::string top = std::to_string((y + kQuietZone) * unit);
      svg += 'M';
      svg += left;
      svg += ' ';
      svg += top;
      svg += 'h';
      svg += u;
      svg += 'v';
      svg += u;
      svg += 'H';
      svg += left;
      svg += 'V';
      svg += top;
    }
  }
  svg += R"("/></svg>)";
  return svg;
}

}  // namespace tollamo::app

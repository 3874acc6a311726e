// Console lines on Windows: straight to the standard handle, bypassing the C runtime, which
// hands a console one byte per write. A console takes UTF-16 and CR LF; anything else (a pipe, a
// file) takes the UTF-8 bytes with a bare LF, the same bytes as on Linux.
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "console/console.hpp"

namespace tollamo::console {
namespace {

std::wstring to_utf16(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  // No flags: invalid input becomes U+FFFD instead of failing the whole line.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

void write_console(HANDLE h, std::string_view line) {
  std::wstring text = to_utf16(line);
  text.append(L"\r\n");
  const wchar_t* at = text.data();
  DWORD left = static_cast<DWORD>(text.size());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(h, at, left, &written, nullptr) || written == 0) {
      return;
    }
    at += written;
    left -= written;
  }
}

void write_bytes(HANDLE h, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  const char* at = text.data();
  DWORD left = static_cast<DWORD>(text.size());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(h, at, left, &written, nullptr) || written == 0) {
      return;
    }
    at += written;
    left -= written;
  }
}

}  // namespace

void write_line(Stream stream, std::string_view line) {
  static std::mutex mutex;  // one line at a time, also across the two streams
  std::lock_guard lock(mutex);
  // Whatever went through the C stream before stays ahead of this line.
  std::fflush(stream == Stream::out ? stdout : stderr);
  const HANDLE h = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    write_console(h, line);
  } else {
    write_bytes(h, line);
  }
}

}  // namespace tollamo::console

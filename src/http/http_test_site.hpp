// Test fixture for the HTTP service: a site folder with a few files beside a secret that no
// request may reach, the service started on it, and the expected heads of common answers.
#pragma once

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "http/http_test_client.hpp"
#include "site/test_folder.hpp"

namespace tollamo::http::testing_support {

using site::testing_support::TestFolder;

inline constexpr std::string_view kIndex = "<p>home</p>";
inline constexpr std::string_view kSecret = "TOP SECRET";

inline std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>((i * 7919) >> 5);
  }
  return data;
}

// `data` as one brotli stream, as a precompressed file of a build holds it.
inline std::string brotli_bytes(std::string_view data, int quality = 5, int window_bits = 22) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Whether `condition` holds within kWait, looked at every millisecond: for a state of the
// server that a test waits for, where no event tells it.
template <typename Condition>
bool eventually(const Condition& condition) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!condition() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

inline std::string file_head(std::string_view type, std::size_t length) {
  return "HTTP/1.1 200 OK\r\ncontent-type: " + std::string(type) +
         "\r\ncache-control: no-store\r\naccept-ranges: bytes\r\ncontent-length: " +
         std::to_string(length) + "\r\ndate: <date>\r\n\r\n";
}

inline const std::string kNotFoundHead =
    "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\ndate: <date>\r\n\r\n";

inline std::string closing_head(std::string_view status_line) {
  return std::string(status_line) +
         "\r\ncontent-length: 0\r\ndate: <date>\r\nconnection: close\r\n\r\n";
}

inline std::string get(std::string_view target, std::string_view method = "GET") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.folder("site");
    dir_.write("secret.txt", kSecret);
    dir_.write("site/index.html", kIndex);
    dir_.write("site/data", "raw bytes");
    dir_.write("site/PHOTO.JPG", "jpeg");
    dir_.write("site/sub/a.txt", "a");
    large_ = pattern(300 * 1024);
    dir_.write("site/large.bin", large_);
  }

  std::unique_ptr<ServiceRunner> serve(bool spa = false, const HttpLimits& limits = {},
                                       site::ProbeFunction probe = {}) {
    return std::make_unique<ServiceRunner>(
        site::make_serve_state(root_.string(), "", spa, std::move(probe)), limits);
  }

  // A file of `size` bytes that takes no room on disk.
  std::filesystem::path big_file(std::string_view name, std::uintmax_t size) {
    const auto path = dir_.write("site/" + std::string(name), "");
    std::filesystem::resize_file(path, size);
    return path;
  }

  TestFolder dir_;
  std::filesystem::path root_;
  std::string large_;
};

}  // namespace tollamo::http::testing_support

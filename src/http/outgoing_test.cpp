#include "http/outgoing.hpp"

#include <gtest/gtest.h>

namespace tollamo::http {
namespace {

std::string unsent_text(const Outgoing& out) {
  std::string text;
  for (const boost::asio::const_buffer& buffer : out.unsent()) {
    text.append(static_cast<const char*>(buffer.data()), buffer.size());
  }
  return text;
}

// An answer that has to wait for its client keeps its bytes, whatever is written meanwhile into
// the storage it was made from.
TEST(Outgoing, KeepsItsBytesWhileItWaits) {
  std::string storage = "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\n";
  auto page = std::make_shared<const std::string>("page");
  Outgoing out;
  out.head = storage;
  out.page = page;
  out.body = *out.page;
  page.reset();
  storage.assign("HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n");
  Outgoing moved = std::move(out);
  EXPECT_EQ(unsent_text(moved), "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\npage");

  std::vector<char> read = {'a', 'b', 'c'};
  Outgoing with_read;
  with_read.head = "H";
  with_read.read = std::move(read);
  with_read.body = std::string_view(with_read.read.data(), with_read.read.size());
  const Outgoing moved_read = std::move(with_read);  // the bytes stay where they were
  EXPECT_EQ(unsent_text(moved_read), "Habc");
}

TEST(Outgoing, ResumesWhereTheLastSendStopped) {
  Outgoing out;
  out.head = "head:";
  out.body = "body";
  const std::pair<std::size_t, std::string_view> cases[] = {
      {0, "head:body"}, {3, "d:body"}, {5, "body"}, {7, "dy"}, {9, ""},
  };
  for (const auto& [sent, rest] : cases) {
    SCOPED_TRACE(sent);
    out.sent = sent;
    EXPECT_EQ(unsent_text(out), rest);
  }
  EXPECT_EQ(out.in_memory(), 9u);
}

}  // namespace
}  // namespace tollamo::http

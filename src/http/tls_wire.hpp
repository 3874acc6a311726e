// One TLS session on a connection's socket. OpenSSL reads and writes the non-blocking descriptor
// itself; each call says whether it is done or must wait for the socket to become readable or
// writable first. The connection does the waiting (tls_connection.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct ssl_st;      // SSL
struct ssl_ctx_st;  // SSL_CTX

namespace tollamo::http {

class TlsWire {
 public:
  enum class Io { done, want_read, want_write, closed, failed };

  // A server session greeting the client on `socket`; null when it cannot be made.
  static std::unique_ptr<TlsWire> open(ssl_ctx_st* context, std::intptr_t socket);
  ~TlsWire();
  TlsWire(const TlsWire&) = delete;
  TlsWire& operator=(const TlsWire&) = delete;

  Io handshake();
  // After Io::done, `got` or `put` bytes have been moved. A call that wanted to wait must be
  // repeated with the same arguments.
  Io read(char* into, std::size_t size, std::size_t& got);
  Io write(const char* from, std::size_t size, std::size_t& put);
  // Sends the close_notify alert (one way: the answer to it is not awaited).
  Io close_notify();

  // Plain bytes waiting to be encrypted and sent: [send_at, send_end) of `sending`.
  std::vector<char> sending;
  std::size_t send_at = 0;
  std::size_t send_end = 0;

 private:
  explicit TlsWire(ssl_st* ssl) : ssl_(ssl) {}
  Io outcome(int result);

  ssl_st* ssl_;
};

}  // namespace tollamo::http

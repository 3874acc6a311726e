#include "http/tls_wire.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <limits>

namespace tollamo::http {


namespace {

constexpr std::size_t kLargestCall = std::numeric_limits<int>::max();

}  // namespace

std::unique_ptr<TlsWire> TlsWire::open(ssl_ctx_st* context, std::intptr_t socket) {
  ERR_clear_error();  // what others left on this thread would be read as this session's error
  SSL* ssl = context ? SSL_new(context) : nullptr;
  if (ssl == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  // A record's header and body in one read from the socket rather than two.
  SSL_set_read_ahead(ssl, 1);
  if (SSL_set_fd(ssl, static_cast<int>(socket)) != 1) {
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  return std::unique_ptr<TlsWire>(new TlsWire(ssl));
}

TlsWire::~TlsWire() { SSL_free(ssl_); }

TlsWire::Io TlsWire::outcome(int result) {
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return Io::want_read;
    case SSL_ERROR_WANT_WRITE:
      return Io::want_write;
    case SSL_ERROR_ZERO_RETURN:
      return Io::closed;
    default:
      ERR_clear_error();
      return Io::failed;
  }
}

TlsWire::Io TlsWire::handshake() {
  const int result = SSL_do_handshake(ssl_);
  return result == 1 ? Io::done : outcome(result);
}

TlsWire::Io TlsWire::read(char* into, std::size_t size, std::size_t& got) {
  const int result = SSL_read(ssl_, into, static_cast<int>(std::min(size, kLargestCall)));
  if (result > 0) {
    got = static_cast<std::size_t>(result);
    return Io::done;
  }
  return outcome(result);
}

TlsWire::Io TlsWire::write(const char* from, std::size_t size, std::size_t& put) {
  const int result = SSL_write(ssl_, from, static_cast<int>(std::min(size, kLargestCall)));
  if (result > 0) {
    put = static_cast<std::size_t>(result);
    return Io::done;
  }
  return outcome(result);
}

TlsWire::Io TlsWire::close_notify() {
  const int result = SSL_shutdown(ssl_);
  return result >= 0 ? Io::done : outcome(result);
}

}  // namespace tollamo::http

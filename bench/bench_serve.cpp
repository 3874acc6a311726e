// Benchmark driver: serves one folder with the file service on 127.0.0.1 and prints its URL,
// until SIGTERM or SIGINT. Not installed; used by bench/run-peers.sh.
//
//   tollamo_bench_serve --root DIR [--port N] [--spa] [--index FILE] [--threads N]
//                       [--cert PEM --key PEM]
// With --cert and --key (the server certificate and any chain, and its key), the port answers
// HTTPS beside plain HTTP, with the program's TLS context.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/http_server.hpp"
#include "site/serve_state.hpp"
#include "tls/server_context.hpp"

namespace {

namespace asio = boost::asio;

struct Options {
  std::string root;
  unsigned port = 0;
  bool spa = false;
  std::string index;
  unsigned threads = 1;
  std::string cert;
  std::string key;
};

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool parse_number(std::string_view text, unsigned& out) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--root" && has_value) {
      options.root = argv[++i];
    } else if (arg == "--port" && has_value) {
      if (!parse_number(argv[++i], options.port) || options.port > 65535) {
        return false;
      }
    } else if (arg == "--index" && has_value) {
      options.index = argv[++i];
    } else if (arg == "--threads" && has_value) {
      if (!parse_number(argv[++i], options.threads) || options.threads == 0) {
        return false;
      }
    } else if (arg == "--cert" && has_value) {
      options.cert = argv[++i];
    } else if (arg == "--key" && has_value) {
      options.key = argv[++i];
    } else if (arg == "--spa") {
      options.spa = true;
    } else {
      return false;
    }
  }
  return !options.root.empty() && options.cert.empty() == options.key.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::cerr << "usage: tollamo_bench_serve --root DIR [--port N] [--spa] [--index FILE] "
                 "[--threads N] [--cert PEM --key PEM]"
              << std::endl;
    return 2;
  }
  asio::io_context context(static_cast<int>(options.threads));
  auto loop = std::make_unique<tollamo::http::ServiceLoop>();
  asio::ip::tcp::acceptor acceptor(loop->context());
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                         static_cast<unsigned short>(options.port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    std::cerr << "tollamo_bench_serve: cannot listen on 127.0.0.1:" << options.port << ": "
              << ec.message() << std::endl;
    return 1;
  }
  tollamo::http::TlsContextSource tls;
  if (!options.cert.empty()) {
    auto made = tollamo::tls::make_server_context(file_text(options.cert), file_text(options.key));
    if (!made) {
      std::cerr << "tollamo_bench_serve: " << made.error() << std::endl;
      return 1;
    }
    tls = [context = *made](const asio::ip::address&) { return context; };
  }
  const unsigned short port = acceptor.local_endpoint().port();
  auto server = tollamo::http::HttpServer::start(
      std::move(loop), std::move(acceptor),
      tollamo::site::make_serve_state(options.root, options.index, options.spa), {}, {},
      std::move(tls));
  std::cout << "http://127.0.0.1:" << port << "/" << std::endl;

  asio::signal_set signals(context, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    asio::co_spawn(
        context, [server]() -> asio::awaitable<void> { co_await server->close_listener(); },
        [&context](std::exception_ptr) { context.stop(); });
  });

  std::vector<std::thread> threads;
  for (unsigned i = 1; i < options.threads; ++i) {
    threads.emplace_back([&context] { context.run(); });
  }
  context.run();
  for (std::thread& thread : threads) {
    thread.join();
  }
  return 0;
}

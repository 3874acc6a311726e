// The page host: a loopback HTTP listener for the page's files and the bridge's WebSocket, on
// one thread of its own. Connection state lives on that thread only; page calls, dialogs and
// presence changes go to the UI thread through the configured poster, and answers, events and
// scripts come back to the host thread through its event loop.
#include "shell/page/host.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "manager/listener.hpp"
#include "shell/page/bridge_script.hpp"
#include "shell/page/request.hpp"
#include "shell/page/token.hpp"

namespace tollamo::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;  // messages to the page read in a fixed order

// Frames and plugins are never used by the page, and no other page may frame it.
constexpr const char* kContentSecurityPolicy =
    "frame-src 'none'; object-src 'none'; frame-ancestors 'none'";
constexpr std::size_t kAuthMessageMax = 1024;
constexpr std::size_t kMessageMax = 4 * 1024 * 1024;
constexpr auto kAuthDeadline = std::chrono::seconds(10);
constexpr auto kRequestDeadline = std::chrono::seconds(30);

constexpr const char* kClosingMessage = R"({"t":"closing"})";
constexpr const char* kNoAnswer = "命令没有返回结果";
constexpr const char* kNotReady = "命令暂不可用：应用尚未完成初始化";
constexpr const char* kBadCall = "无效的调用";

using DialogHandler =
    std::function<void(PageDialog kind, std::string text, std::function<void(bool)> answer)>;
using PresenceHandler = std::function<void(bool present)>;

class Core;

// One WebSocket of a page, from its upgrade until it closes. Host thread only.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(beast::tcp_stream stream) : ws(std::move(stream)) {}

  websocket::stream<beast::tcp_stream> ws;
  bool authenticated = false;

  // Queues a text message; messages leave in the order queued.
  void send(std::string text) {
    if (close_code_) {
      return;
    }
    outbox_.push_back(std::move(text));
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(ws.get_executor(), write_all(shared_from_this()), asio::detached);
    }
  }

  // Ends the socket with `code` once the queued messages are out; `closed` runs once the close
  // has been sent and answered, or has failed.
  void close(std::uint16_t code, std::function<void()> closed = nullptr) {
    if (close_code_) {
      if (closed) {
        closed();
      }
      return;
    }
    close_code_ = code;
    closed_ = std::move(closed);
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(ws.get_executor(), write_all(shared_from_this()), asio::detached);
    }
  }

 private:
  static awaitable<void> write_all(std::shared_ptr<Session> self) {
    beast::error_code ec;
    while (!self->outbox_.empty()) {
      self->ws.text(true);
      co_await self->ws.async_write(asio::buffer(self->outbox_.front()),
                                    asio::redirect_error(use_awaitable, ec));
      if (ec) {
        self->outbox_.clear();
        break;
      }
      self->outbox_.pop_front();
    }
    if (self->close_code_ && !ec) {
      co_await self->ws.async_close(websocket::close_reason(self->close_code_),
                                    asio::redirect_error(use_awaitable, ec));
    }
    self->writing_ = false;
    if (self->close_code_ && self->closed_) {
      std::exchange(self->closed_, nullptr)();
    }
  }

  std::deque<std::string> outbox_;
  bool writing_ = false;
  std::uint16_t close_code_ = 0;
  std::function<void()> closed_;
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  asio::io_context ioc{1};  // first member: the connections in it go before everything else
  PageHostConfig config;
  std::string token;
  std::uint16_t port = 0;
  std::optional<tcp::acceptor> acceptor;
  std::string index_html;  // the start page with the bridge script's tag
  std::atomic<bool> present{false};
  bool ending = false;  // host thread: the program is ending, no page is adopted any more

  // --- handlers, set from the UI thread, read where their tasks run ---
  void set_command(CommandHandler h) {
    std::lock_guard lock(handlers_mutex_);
    command_ = std::move(h);
  }
  void set_dialog(DialogHandler h) {
    std::lock_guard lock(handlers_mutex_);
    dialog_ = std::move(h);
  }
  void set_presence(PresenceHandler h) {
    std::lock_guard lock(handlers_mutex_);
    presence_ = std::move(h);
  }
  CommandHandler command() {
    std::lock_guard lock(handlers_mutex_);
    return command_;
  }
  DialogHandler dialog() {
    std::lock_guard lock(handlers_mutex_);
    return dialog_;
  }
  PresenceHandler presence_handler() {
    std::lock_guard lock(handlers_mutex_);
    return presence_;
  }

  // --- host thread ---
  void start_accepting() { asio::co_spawn(ioc, accept_loop(this), asio::detached); }

  // Host thread: tells the page that the program ends, and every later page too; `done` runs
  // once the page's socket has closed (at once when there is none).
  void end_pages(std::function<void()> done) {
    ending = true;
    if (!current_) {
      done();
      return;
    }
    current_->send(kClosingMessage);
    current_->close(kPageCloseEnded, std::move(done));
  }

  // To the authenticated page, if any. Any thread; the order of calls is kept.
  void to_page(std::string message) {
    asio::post(ioc, [this, message = std::move(message)]() mutable {
      if (current_) {
        current_->send(std::move(message));
      }
    });
  }

 private:
  static awaitable<void> accept_loop(Core* core) {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket =
          co_await core->acceptor->async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !core->acceptor->is_open()) {
        co_return;
      }
      if (ec) {
        continue;  // a connection that failed before it was accepted
      }
      asio::co_spawn(core->ioc, serve_connection(core, std::move(socket)), asio::detached);
    }
  }

  static PageRequestFacts facts_of(const http::request<http::string_body>& req, bool bridge) {
    PageRequestFacts f;
    f.method = req.method_string();
    const auto hosts = req.equal_range(http::field::host);
    for (auto it = hosts.first; it != hosts.second; ++it) {
      ++f.host_fields;
      f.host = it->value();
    }
    const auto origins = req.equal_range(http::field::origin);
    for (auto it = origins.first; it != origins.second; ++it) {
      ++f.origin_fields;
      f.origin = it->value();
    }
    f.bridge = bridge;
    return f;
  }

  static http::response<http::string_body> plain(http::status status, const char* text,
                                                 unsigned version) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = text;
    return res;
  }

  // The answer to a request for a file, or a refusal.
  http::response<http::string_body> answer(const http::request<http::string_body>& req) {
    const std::string path = page_path(req.target(), config.start_path);
    http::response<http::string_body> res;
    const Asset* asset = find_asset(config.assets, path);
    if (path == kPageBridgeScriptPath) {
      res = {http::status::ok, req.version()};
      res.set(http::field::content_type, "text/javascript; charset=utf-8");
      res.body() = kPageBridgeScript;
    } else if (path == config.start_path) {
      res = {http::status::ok, req.version()};
      res.set(http::field::content_type, asset->mime);
      res.body() = index_html;
    } else if (!asset) {
      res = plain(http::status::not_found, "未找到", req.version());
    } else {
      res = {http::status::ok, req.version()};
      res.set(http::field::content_type, asset->mime);
      res.set(http::field::vary, "Accept-Encoding");
      if (accepts_gzip(req[http::field::accept_encoding])) {
        res.set(http::field::content_encoding, "gzip");
        res.body().assign(reinterpret_cast<const char*>(asset->gzip), asset->gzip_size);
      } else if (std::optional<std::string> raw = inflate_asset(*asset)) {
        res.body() = std::move(*raw);
      } else {
        res = plain(http::status::internal_server_error, "页面文件已损坏", req.version());
      }
    }
    return res;
  }

  static void finish_head(http::response<http::string_body>& res, bool head, bool keep_alive) {
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("Content-Security-Policy", kContentSecurityPolicy);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    if (head) {
      const std::size_t n = res.body().size();
      res.body().clear();
      res.content_length(n);
    }
  }

  static awaitable<void> serve_connection(Core* core, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(16 * 1024);
      parser.body_limit(16 * 1024);
      stream.expires_after(kRequestDeadline);
      beast::error_code ec;
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
      if (ec) {
        co_return;
      }
      http::request<http::string_body> req = parser.release();
      const bool upgrade = websocket::is_upgrade(req);
      const bool bridge = upgrade && page_path(req.target(), "") == kPageBridgeSocketPath;
      const PageAdmission admission = admit_page_request(facts_of(req, bridge), core->port);
      if (admission == PageAdmission::allowed && bridge) {
        stream.expires_never();
        co_await run_bridge(core, std::move(stream), std::move(req));
        co_return;
      }
      http::response<http::string_body> res;
      bool keep_alive = req.keep_alive();
      if (admission == PageAdmission::forbidden) {
        res = plain(http::status::forbidden, "禁止访问", req.version());
        keep_alive = false;
      } else if (admission == PageAdmission::method_not_allowed) {
        res = plain(http::status::method_not_allowed, "不支持的请求方法", req.version());
        res.set(http::field::allow, bridge ? "GET" : "GET, HEAD");
        keep_alive = false;
      } else if (upgrade) {
        res = plain(http::status::not_found, "未找到", req.version());
        keep_alive = false;
      } else {
        res = core->answer(req);
      }
      finish_head(res, req.method() == http::verb::head, keep_alive);
      co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
      if (ec || !keep_alive) {
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }

  static bool authenticates(const std::string& text, const std::string& token) {
    const Json msg = Json::parse(text, nullptr, false);
    if (!msg.is_object()) {
      return false;
    }
    const auto t = msg.find("t");
    const auto given = msg.find("token");
    return t != msg.end() && *t == "auth" && given != msg.end() && given->is_string() &&
           same_token(given->get_ref<const std::string&>(), token);
  }

  static awaitable<void> run_bridge(Core* core, beast::tcp_stream stream,
                                    http::request<http::string_body> req) {
    auto s = std::make_shared<Session>(std::move(stream));
    s->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    s->ws.read_message_max(kAuthMessageMax);
    beast::error_code ec;
    co_await s->ws.async_accept(req, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      co_return;
    }
    // A socket that never presents a token does not hold its connection for long.
    asio::steady_timer deadline(core->ioc, kAuthDeadline);
    deadline.async_wait([weak = std::weak_ptr<Session>(s)](beast::error_code wait_ec) {
      if (auto p = weak.lock(); p && !wait_ec && !p->authenticated) {
        beast::error_code ignored;
        beast::get_lowest_layer(p->ws).socket().close(ignored);
      }
    });
    beast::flat_buffer buffer;
    co_await s->ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      co_return;
    }
    if (!s->ws.got_text() || !authenticates(beast::buffers_to_string(buffer.data()), core->token)) {
      s->close(kPageCloseRefused);
      // Drain until the close completes, so the code reaches the page.
      for (;;) {
        buffer.clear();
        co_await s->ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
        if (ec) {
          co_return;
        }
      }
    }
    deadline.cancel();
    s->authenticated = true;
    s->ws.read_message_max(kMessageMax);
    if (core->ending) {
      s->send(kClosingMessage);
      s->close(kPageCloseEnded);
    } else {
      core->adopt(s);
    }
    s->send(R"({"t":"ready"})");
    for (;;) {
      buffer.clear();
      co_await s->ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec) {
        break;
      }
      if (core->current_ != s) {
        continue;  // replaced: its close is under way, nothing more of it runs
      }
      if (s->ws.got_text()) {
        core->on_message(s, beast::buffers_to_string(buffer.data()));
      }
    }
    core->dropped(s);
  }

  // A newer authenticated page replaces the older one.
  void adopt(const std::shared_ptr<Session>& s) {
    if (current_ && current_ != s) {
      current_->close(kPageCloseReplaced);
    }
    current_ = s;
    ++grace_generation_;  // a pending "gone" no longer applies
    if (!present.exchange(true)) {
      notify_presence(true);
    }
  }

  void dropped(const std::shared_ptr<Session>& s) {
    if (current_ != s) {
      return;
    }
    current_.reset();
    const std::uint64_t generation = ++grace_generation_;
    grace_timer_.expires_after(config.reconnect_grace);
    grace_timer_.async_wait([this, generation](beast::error_code ec) {
      if (ec || generation != grace_generation_ || current_) {
        return;
      }
      if (present.exchange(false)) {
        notify_presence(false);
      }
    });
  }

  void notify_presence(bool value) {
    config.post_to_ui([weak = weak_from_this(), value] {
      if (auto core = weak.lock()) {
        if (PresenceHandler h = core->presence_handler()) {
          h(value);
        }
      }
    });
  }

  static std::string reply_message(std::int64_t id, bool ok, const std::string& text) {
    OrderedJson msg = {{"t", "reply"}, {"id", id}, {"ok", ok}};
    msg[ok ? "value" : "error"] = text;
    return msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  // Holds one call's answer: sent once to the socket that asked (if it is still open), or the
  // "no answer" rejection when the last copy of the reply goes unanswered.
  struct ReplyState {
    std::weak_ptr<Core> core;
    std::weak_ptr<Session> session;
    std::int64_t id = 0;
    std::atomic<bool> answered{false};

    void deliver(bool ok, const std::string& text) {
      if (answered.exchange(true)) {
        return;
      }
      if (auto c = core.lock()) {
        asio::post(c->ioc, [session = session, message = reply_message(id, ok, text)]() mutable {
          if (auto s = session.lock()) {
            s->send(std::move(message));
          }
        });
      }
    }
    ~ReplyState() { deliver(false, kNoAnswer); }
  };

  BridgeReply make_reply(const std::shared_ptr<Session>& s, std::int64_t id) {
    auto state = std::make_shared<ReplyState>();
    state->core = weak_from_this();
    state->session = s;
    state->id = id;
    return [state](bool ok, std::string text) { state->deliver(ok, text); };
  }

  void on_message(const std::shared_ptr<Session>& s, const std::string& text) {
    const Json msg = Json::parse(text, nullptr, false);
    if (!msg.is_object()) {
      return;
    }
    const auto id = msg.find("id");
    if (id == msg.end() || !id->is_number_integer()) {
      return;  // nothing to answer
    }
    BridgeReply reply = make_reply(s, id->get<std::int64_t>());
    const auto t = msg.find("t");
    if (t != msg.end() && *t == "call") {
      const auto cmd = msg.find("cmd");
      const auto args = msg.find("args");
      if (cmd == msg.end() || !cmd->is_string() || args == msg.end() || !args->is_string()) {
        reply(false, kBadCall);
        return;
      }
      config.post_to_ui([weak = weak_from_this(), name = cmd->get<std::string>(),
                         args_json = args->get<std::string>(), reply]() mutable {
        auto core = weak.lock();
        CommandHandler h = core ? core->command() : nullptr;
        if (!h) {
          reply(false, kNotReady);
          return;
        }
        try {
          h(name, args_json, reply);
        } catch (...) {
          reply(false, "命令执行失败：" + name);  // exceptions stop here, not in the UI loop
        }
      });
    } else if (t != msg.end() && *t == "dialog") {
      const auto kind = msg.find("kind");
      const auto body = msg.find("text");
      const bool confirm = kind != msg.end() && *kind == "confirm";
      std::string shown = body != msg.end() && body->is_string() ? body->get<std::string>() : "";
      if (!confirm) {
        reply(true, "null");  // the page does not wait for an alert box
        reply = [](bool, std::string) {};
      }
      config.post_to_ui([weak = weak_from_this(), confirm, shown = std::move(shown), reply] {
        auto core = weak.lock();
        DialogHandler h = core ? core->dialog() : nullptr;
        if (!h) {
          reply(true, "false");  // nothing asked is nothing agreed to
          return;
        }
        h(confirm ? PageDialog::confirm : PageDialog::alert, shown,
          [reply](bool yes) { reply(true, yes ? "true" : "false"); });
      });
    } else {
      reply(false, kBadCall);
    }
  }

  std::mutex handlers_mutex_;  // guards the three handlers
  CommandHandler command_;
  DialogHandler dialog_;
  PresenceHandler presence_;

  // Host thread only.
  std::shared_ptr<Session> current_;  // the authenticated page, if any
  asio::steady_timer grace_timer_{ioc};
  std::uint64_t grace_generation_ = 0;
};

class HostedPage final : public PageHost {
 public:
  explicit HostedPage(std::shared_ptr<Core> core) : core_(std::move(core)) {
    thread_ = std::thread([core = core_.get()] { core->ioc.run(); });
  }
  ~HostedPage() override {
    core_->ioc.stop();
    thread_.join();
  }

  std::uint16_t port() const override { return core_->port; }
  std::string window_url() const override {
    return page_origin(core_->port) + core_->config.start_path + "#token=" + core_->token;
  }
  void set_command_handler(CommandHandler handler) override {
    core_->set_command(std::move(handler));
  }
  void set_dialog_handler(DialogHandler handler) override { core_->set_dialog(std::move(handler)); }
  void set_presence_handler(PresenceHandler handler) override {
    core_->set_presence(std::move(handler));
  }
  bool present() const override { return core_->present.load(); }
  void emit(const std::string& event, const std::string& payload_json) override {
    const OrderedJson msg = {{"t", "event"}, {"event", event}, {"payload", payload_json}};
    core_->to_page(msg.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  void eval(const std::string& script) override {
    const OrderedJson msg = {{"t", "eval"}, {"script", script}};
    core_->to_page(msg.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  void farewell(std::chrono::milliseconds limit) override {
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    asio::post(core_->ioc, [core = core_.get(), closed] {
      core->end_pages([closed] { closed->set_value(); });
    });
    done.wait_for(limit);
  }

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<PageHost> PageHost::start(PageHostConfig config, std::string* error) {
  auto fail = [error](std::string text) -> std::unique_ptr<PageHost> {
    if (error) {
      *error = std::move(text);
    }
    return nullptr;
  };
  if (!config.post_to_ui) {
    return fail("页面服务缺少界面线程");
  }
  const Asset* start = find_asset(config.assets, config.start_path);
  if (!start) {
    return fail("页面文件中没有 " + config.start_path);
  }
  for (const Asset& a : config.assets) {
    if (!a.gzip) {
      return fail("页面文件缺少 gzip 数据：" + std::string(a.path));
    }
  }
  std::optional<std::string> page = inflate_asset(*start);
  if (!page) {
    return fail("页面文件已损坏：" + config.start_path);
  }
  tollamo::config::Result<std::string> token = make_page_token();
  if (!token) {
    return fail(token.error());
  }
  auto core = std::make_shared<Core>();
  core->index_html = with_bridge_script_tag(*page, kPageBridgeScriptPath);
  core->token = std::move(*token);
  core->config = std::move(config);
  tollamo::config::Result<manager::BoundListener> bound =
      manager::bind_listener(core->ioc.get_executor(), 0, false);
  if (!bound) {
    return fail(bound.error());
  }
  core->port = bound->port;
  core->acceptor.emplace(std::move(bound->acceptor));
  core->start_accepting();
  return std::make_unique<HostedPage>(std::move(core));
}

}  // namespace tollamo::shell

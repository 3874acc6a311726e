// The webview: the embedded page over the tollamo:// scheme, the command bridge, and the rule
// that nothing but the embedded page is ever shown or answered.
#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/shell_impl.hpp"

namespace tollamo::shell {

namespace {

// Frames and plugins are never used by the page; refusing them keeps foreign content (which
// could reach the message handler) out of the view even if something slips into the markup.
constexpr const char* kContentSecurityPolicy = "frame-src 'none'; object-src 'none'";

std::string take_string(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  guarded("scheme", [&] {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") {
      path = "/index.html";
    }
    const Asset* asset =
        uri.starts_with(kPageOrigin) ? find_asset(impl->config.assets, path) : nullptr;
    std::optional<std::string> body;
    if (asset) {
      body = decompress_asset(*asset);
    }
    if (!body) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    const gsize size = body->size();
    auto* owned = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    const std::string mime(asset->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  guarded("decide-policy", [&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      webkit_policy_decision_use(decision);
      return;
    }
    // Navigations and new windows: the view (and every frame in it) only ever shows the
    // embedded page. Addresses are opened in the browser through open_url instead.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
        std::string_view(uri).starts_with(kPageOrigin)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
  });
  return TRUE;
}

// Holds a page call's reply until it is answered, exactly once, on the UI thread.
struct PendingReply {
  GtkShell::Impl* impl;
  WebKitScriptMessageReply* reply;
  JSCContext* js;  // the caller's context, where the answer value is made
  std::atomic<bool> answered{false};

  // The last holder may be a worker thread: the WebKit objects are released on the UI thread,
  // and a call dropped without an answer is rejected instead of resolving with nothing.
  ~PendingReply() {
    struct Release {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
      bool answered;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* r = static_cast<Release*>(data);
          if (!r->answered) {
            webkit_script_message_reply_return_error_message(r->reply, "命令没有返回结果");
          }
          webkit_script_message_reply_unref(r->reply);
          g_object_unref(r->js);
          delete r;
          return G_SOURCE_REMOVE;
        },
        new Release{reply, js, answered.load()});
  }
};

BridgeReply make_reply(GtkShell::Impl& impl, WebKitScriptMessageReply* reply, JSCValue* value) {
  auto pending = std::make_shared<PendingReply>();
  pending->impl = &impl;
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  return [pending](bool ok, std::string text) {
    if (pending->answered.exchange(true)) {
      return;
    }
    pending->impl->post([pending, ok, text = std::move(text)] {
      if (ok) {
        JSCValue* v = jsc_value_new_string(pending->js, text.c_str());
        webkit_script_message_reply_return_value(pending->reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
      }
    });
  };
}

std::string property(JSCValue* object, const char* name, bool* present) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  *present = v && jsc_value_is_string(v);
  std::string out = *present ? take_string(jsc_value_to_string(v)) : "";
  if (v) {
    g_object_unref(v);
  }
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  guarded("bridge", [&] {
    // The handler cannot tell which frame called; only the embedded page is answered.
    if (!impl->page_is_ours() || !jsc_value_is_object(value)) {
      webkit_script_message_reply_return_error_message(reply, "拒绝访问：调用方不是应用页面");
      return;
    }
    bool has_cmd = false, has_args = false, has_dialog = false, has_text = false;
    const std::string cmd = property(value, "cmd", &has_cmd);
    const std::string args = property(value, "args", &has_args);
    const std::string dialog = property(value, "dialog", &has_dialog);
    const std::string text = property(value, "text", &has_text);
    BridgeReply answer = make_reply(*impl, reply, value);
    bool has_theme = false, has_saved = false;
    const std::string theme = property(value, "theme", &has_theme);
    if (has_theme) {
      // The bridge script's report of the theme the page applied (not a page command).
      const std::string saved = property(value, "saved", &has_saved);
      if (const std::optional<Theme> showing = parse_theme(theme)) {
        impl->on_page_theme(*showing, parse_theme(saved));
      }
      answer(true, "null");
      return;
    }
    if (has_dialog) {
      if (dialog == "confirm") {
        impl->show_confirm(text, [answer](bool yes) { answer(true, yes ? "true" : "false"); });
      } else {
        impl->show_message(text);  // alert: the page goes on without waiting for the box
        answer(true, "null");
      }
      return;
    }
    if (!has_cmd || !has_args) {
      answer(false, "无效的调用");
      return;
    }
    if (!impl->on_command) {
      answer(false, "命令暂不可用：应用尚未完成初始化");
      return;
    }
    impl->on_command(cmd, args, std::move(answer));
  });
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  // A crashed page would leave an empty window; load it again (servers are unaffected).
  guarded("web-process-terminated", [&] {
    if (reason == WEBKIT_WEB_PROCESS_CRASHED ||
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
      webkit_web_view_reload(view);
    }
  });
}

void disable_hidden_page_throttling(WebKitSettings* settings) {
  // A hidden window keeps receiving events; its timers must keep their pace too.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0) {
      webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string s = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      s += buf;
    } else if (c == 0xe2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xa8) {
      // U+2028 / U+2029 end a line inside older script parsers.
      s += (static_cast<unsigned char>(text[i + 2]) == 0xa8) ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '<') {
      s += "\\x3c";  // never forms "</script" when the text ends up in markup
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

WebKitWebView* create_webview(GtkShell::Impl& impl) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", impl.config.data_dir.c_str(), "base-cache-directory",
      impl.config.cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, "tollamo", on_scheme_request, &impl, nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const char* allow[] = {"tollamo://localhost/*", nullptr};
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, bridge);
  webkit_user_script_unref(bridge);
  if (!impl.config.test_script.empty()) {
    WebKitUserScript* test = webkit_user_script_new(
        impl.config.test_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, test);
    webkit_user_script_unref(test);
  }
  g_signal_connect(ucm, "script-message-with-reply-received::tollamo",
                   G_CALLBACK(on_script_message), &impl);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tollamo", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  // One small page: painting it directly costs less than compositing layers, and without a GPU
  // the compositor's software renderer held about 80 MiB in the web process.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  disable_hidden_page_throttling(settings);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (impl.config.console_to_stdout) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", ucm, "settings", settings, nullptr));
  // The view does not keep its context alive: the context stays referenced for the process.
  g_object_unref(ucm);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

}  // namespace tollamo::shell

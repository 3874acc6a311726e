// The desktop's light/dark preference, live. GTK 3 follows only the theme name on its own;
// desktops publish the preference through the settings portal, so it is read there and handed
// to GTK, which the webview's prefers-color-scheme follows at once. No portal: nothing changes.
#include "shell/gtk/shell_impl.hpp"
#include "shell/window_theme.hpp"

namespace tollamo::shell {

namespace {

constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// 0: no preference, 1: prefer dark, 2: prefer light. Values arrive wrapped in one or two
// variants depending on the portal version.
void apply(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
    const gboolean dark = g_variant_get_uint32(v) == 1;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  g_variant_unref(v);
}

void on_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer) {
  guarded("color scheme", [&] {
    if (g_strcmp0(signal, "SettingChanged") != 0 ||
        !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) {
      return;
    }
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) {
      apply(value);
    }
    g_variant_unref(value);
  });
}

// Runs the first-answer callback once, whatever the outcome of the first read.
void settle(gpointer data) {
  auto* known = static_cast<std::function<void()>*>(data);
  if (*known) {
    (*known)();
  }
  delete known;
}

void on_read(GObject* source, GAsyncResult* res, gpointer data) {
  guarded("color scheme", [&] {
    GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), res, nullptr);
    if (reply) {  // else: no portal, or no such setting
      GVariant* value = g_variant_get_child_value(reply, 0);
      apply(value);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
  });
  guarded("color scheme", [&] { settle(data); });
}

void on_proxy(GObject*, GAsyncResult* res, gpointer data) {
  GDBusProxy* proxy = nullptr;
  guarded("color scheme", [&] {
    proxy = g_dbus_proxy_new_for_bus_finish(res, nullptr);
    if (proxy) {
      // The proxy lives as long as the process: it carries the change signal.
      g_signal_connect(proxy, "g-signal", G_CALLBACK(on_signal), nullptr);
      g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", kNamespace, kKey),
                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_read, data);
    }
  });
  if (!proxy) {
    guarded("color scheme", [&] { settle(data); });
  }
}

}  // namespace

bool follow_desktop_color_scheme(std::function<void()> on_first_answer) {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    return false;  // never make GLib launch a session bus of its own just for this
  }
  g_dbus_proxy_new_for_bus(
      G_BUS_TYPE_SESSION, static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES),
      nullptr, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", nullptr, on_proxy,
      new std::function<void()>(std::move(on_first_answer)));
  return true;
}

bool desktop_prefers_dark() {
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
               "gtk-theme-name", &theme_name, nullptr);
  const char* env = g_getenv("GTK_THEME");
  const bool dark =
      gtk_settings_prefer_dark(prefer_dark, theme_name ? theme_name : "", env ? env : "");
  g_free(theme_name);
  return dark;
}

}  // namespace tollamo::shell

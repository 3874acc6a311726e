// Native dialogs: message and confirmation boxes, file and folder pickers, and the desktop's
// default open action. None of them runs a nested loop: each answers from its own signal.
#include <gio/gio.h>

#include "shell/gtk/shell_impl.hpp"

namespace tollamo::shell {

namespace {

// Explicit buttons: stock OK/Cancel would show English labels under the C locale.
GtkWidget* new_box(GtkWidget* parent, GtkMessageType type, const std::string& text) {
  GtkWidget* d =
      gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                             type, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Tollamo");
  return d;
}

struct PickState {
  GtkFileChooserNative* chooser;
  std::function<void(PickResult)> done;
};

}  // namespace

void GtkShell::Impl::show_message(const std::string& text) {
  GtkWidget* d = new_box(window, GTK_MESSAGE_INFO, text);
  gtk_dialog_add_button(GTK_DIALOG(d), "确定", GTK_RESPONSE_OK);
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(d);
}

void GtkShell::Impl::show_confirm(const std::string& text, std::function<void(bool)> done) {
  GtkWidget* d = new_box(window, GTK_MESSAGE_QUESTION, text);
  gtk_dialog_add_button(GTK_DIALOG(d), "取消", GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(d), "确定", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  gtk_widget_grab_focus(ok);
  auto* state = new std::function<void(bool)>(std::move(done));
  g_signal_connect_data(
      d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* cb = static_cast<std::function<void(bool)>*>(data);
        guarded("confirm", [&] {
          if (*cb) {
            auto call = std::move(*cb);
            *cb = nullptr;
            call(response == GTK_RESPONSE_OK);
          }
        });
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      state,
      [](gpointer data, GClosure*) {
        // Destroyed without an answer (e.g. with the window): the page still gets "no".
        auto* cb = static_cast<std::function<void(bool)>*>(data);
        guarded("confirm", [&] {
          if (*cb) {
            (*cb)(false);
          }
        });
        delete cb;
      },
      GConnectFlags(0));
  gtk_widget_show(d);
}

void GtkShell::pick(PickRequest request, std::function<void(PickResult)> done) {
  const bool folder = request.folder;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.c_str(), impl_->window ? GTK_WINDOW(impl_->window) : nullptr,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      folder ? "选择" : "打开", "取消");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_local_only(fc, TRUE);
  // Always open somewhere real: in "Recent" a typed path is not accepted.
  std::string start = request.start_dir.value_or("");
  gchar* start_fs =
      start.empty() ? nullptr : g_filename_from_utf8(start.c_str(), -1, nullptr, nullptr, nullptr);
  if (!start_fs || !g_file_test(start_fs, G_FILE_TEST_IS_DIR)) {
    g_free(start_fs);
    start_fs = g_strdup(g_get_home_dir());
  }
  gtk_file_chooser_set_current_folder(fc, start_fs);
  g_free(start_fs);
  if (request.filter && !folder) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter->name.c_str());
    for (const std::string& ext : request.filter->extensions) {
      // Case-insensitive on every file system: "*.[hH][tT][mM][lL]".
      std::string pattern = "*.";
      for (char c : ext) {
        const char lo = static_cast<char>(g_ascii_tolower(c));
        const char up = static_cast<char>(g_ascii_toupper(c));
        pattern += lo == up ? std::string(1, c) : std::string("[") + lo + up + "]";
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  auto* state = new PickState{chooser, std::move(done)};
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* st = static_cast<PickState*>(data);
                     PickResult result;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       if (name) {
                         gchar* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
                         if (utf8) {
                           result.path = utf8;
                         } else {
                           result.error = "所选路径不是有效的 UTF-8 文本";
                         }
                         g_free(utf8);
                         g_free(name);
                       }
                     }
                     guarded("pick", [&] { st->done(std::move(result)); });
                     // Released after the signal has finished with the chooser.
                     g_idle_add(
                         [](gpointer p) -> gboolean {
                           g_object_unref(p);
                           return G_SOURCE_REMOVE;
                         },
                         st->chooser);
                     delete st;
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkShell::open_default(const std::string& target) {
  // Never through a command shell: GIO hands the URI to the registered default handler.
  // A text with a scheme ("http:", "file:") goes as it is; anything else is a path.
  std::string uri;
  if (g_uri_peek_scheme(target.c_str()) != nullptr) {  // interned, not freed
    uri = target;
  } else {
    gchar* fs = g_filename_from_utf8(target.c_str(), -1, nullptr, nullptr, nullptr);
    if (!fs) {
      return;
    }
    GFile* file = g_file_new_for_path(fs);  // relative paths resolve against the cwd
    g_free(fs);
    gchar* u = g_file_get_uri(file);
    g_object_unref(file);
    uri = u ? u : "";
    g_free(u);
  }
  if (uri.empty()) {
    return;
  }
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* res, gpointer) {
        // Failures (no handler, bad URI) are dropped on purpose.
        g_app_info_launch_default_for_uri_finish(res, nullptr);
      },
      nullptr);
}

}  // namespace tollamo::shell

/* The floor for start-up measurements: a GTK window with a WebKitGTK view loading a one-line
 * page, nothing else. Prints "[bare] 页面脚本已运行" on the error stream when the page's script
 * has reached the native side, the same moment the program's first list_servers call marks. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_ready(WebKitUserContentManager* ucm, WebKitJavascriptResult* r, gpointer data) {
  (void)ucm;
  (void)r;
  (void)data;
  fprintf(stderr, "[bare] 页面脚本已运行\n");
  fflush(stderr);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::ready", G_CALLBACK(on_ready), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "ready");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 640);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<script>webkit.messageHandlers.ready.postMessage(1)</script>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

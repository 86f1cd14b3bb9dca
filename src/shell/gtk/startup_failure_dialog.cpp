#include <gtk/gtk.h>

#include "shell/shell.h"

namespace kelmora::shell {

// Started from a desktop entry nobody sees standard error; a dialog says it.
void show_startup_failure(const std::string& message) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                             "O Kelmora Launcher nao conseguiu abrir a janela.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Kelmora Launcher");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace kelmora::shell

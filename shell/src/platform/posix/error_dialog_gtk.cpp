#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "error_dialog.h"

namespace tessarine {

namespace {

// Dynamic initialisation runs when the window module is loaded, which start-up does on the main
// thread: the thread that runs GTK.
const std::thread::id kUiThread = std::this_thread::get_id();

// Not modal: with no owner window the dialog must leave every other window usable (a modal GTK window
// would take the application's input grab).
GtkWidget* make_dialog(const std::string& message) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Tessarine");
    return dialog;
}

// A dialog asked for from another thread: the UI thread shows it, the asking thread waits for the
// user's answer. The request lives on the asking thread's stack, which waits until `done` is set.
struct DialogRequest {
    std::string message;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;

    void finish() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        answered.notify_all();
    }
};

void on_response(GtkDialog* dialog, gint /*response*/, gpointer data) {
    gtk_widget_destroy(GTK_WIDGET(dialog));
    static_cast<DialogRequest*>(data)->finish();
}

gboolean show_for_other_thread(gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    GtkWidget* dialog = make_dialog(request->message);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_widget_show(dialog);
    return G_SOURCE_REMOVE;
}

}  // namespace

void show_error_dialog(const std::string& message) {
    if (std::this_thread::get_id() != kUiThread) {
        DialogRequest request;
        request.message = message;
        g_main_context_invoke(nullptr, show_for_other_thread, &request);
        std::unique_lock lock(request.mutex);
        request.answered.wait(lock, [&] { return request.done; });
        return;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        // No display to show a window on: standard error is the only place left.
        std::fprintf(stderr, "%s\n", message.c_str());
        return;
    }
    GtkWidget* dialog = make_dialog(message);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace tessarine

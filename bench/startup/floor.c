/*
 * Runs its steps one after another on one thread: main picks the mode from the arguments,
 * start_engine (sequential mode only) spawns the engine over two pipes and takes the page address
 * from its first output line, and only then does GTK start. engine_pid and engine_input carry the
 * child over to on_delete, which ends it before the main loop quits. In url mode engine_pid stays
 * -1 and on_delete leaves the engine alone.
 */
#define _GNU_SOURCE
/* The floor of the start-up benchmark: the least a GTK 3 + WebKitGTK program does to show a page.
 *
 *   floor url <url> <data-folder>                        opens the URL of an engine already running
 *   floor sequential <node> <script> <engine-folder> <data-folder>
 *        does the shell's job in the simplest order: starts the engine, reads its ready line, opens
 *        the window on its URL; on close writes "shutdown" to the engine, waits for it, exits.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static pid_t engine_pid = -1;
static int engine_input = -1;

static int start_engine(char* node, char* script, char* folder, char* url, size_t size) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    /* The child drops its copies of the parent's ends. If it held the write end of its own input,
       it would never see end of file there. */
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addchdir_np(&actions, folder);
    char* argv[] = {node, script, folder, NULL};
    if (posix_spawn(&engine_pid, node, &actions, NULL, argv, environ) != 0) return -1;
    /* With out[1] still open here, fgets below would wait forever if the engine ended without
       printing a line. */
    close(in[0]);
    close(out[1]);
    engine_input = in[1];
    FILE* output = fdopen(out[0], "r");
    char line[512];
    if (output == NULL || fgets(line, sizeof line, output) == NULL) return -1;
    const char* start = strstr(line, "\"url\":\"");
    if (start == NULL) return -1;
    start += 7;
    const char* end = strchr(start, '"');
    /* The terminator needs a byte too: with size 512, a value of 511 characters fits and one of
       512 is refused. */
    if (end == NULL || (size_t)(end - start) >= size) return -1;
    memcpy(url, start, (size_t)(end - start));
    url[end - start] = '\0';
    return 0;
}

static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer data) {
    (void)window;
    (void)event;
    (void)data;
    if (engine_pid > 0) {
        ssize_t written = write(engine_input, "shutdown\n", 9);
        (void)written;
        close(engine_input);
        int status;
        /* Blocks the main loop until the engine has exited, so closing the window includes the
           engine's own shutdown time. */
        waitpid(engine_pid, &status, 0);
    }
    gtk_main_quit();
    /* TRUE keeps GTK from destroying the window by its default handling; the program ends when
       gtk_main returns. */
    return TRUE;
}

int main(int argc, char** argv) {
    /* Without this, writing to an engine that has already gone would kill the program in on_delete
       instead of making write fail. */
    signal(SIGPIPE, SIG_IGN);
    char url[512];
    const char* data_folder;
    if (argc == 4 && strcmp(argv[1], "url") == 0) {
        snprintf(url, sizeof url, "%s", argv[2]);
        data_folder = argv[3];
    } else if (argc == 6 && strcmp(argv[1], "sequential") == 0) {
        if (start_engine(argv[2], argv[3], argv[4], url, sizeof url) != 0) {
            fprintf(stderr, "floor: the engine did not start\n");
            return 1;
        }
        data_folder = argv[5];
    } else {
        fprintf(stderr, "usage: floor url <url> <data-folder> | floor sequential <node> <script> <engine-folder> <data-folder>\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_folder, "base-cache-directory", data_folder, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    /* The web context can only be set while the view is being constructed, so it is passed here as
       a property. */
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

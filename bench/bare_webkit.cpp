// The floor that the launch benchmark compares the program against: one
// window of the program's size with a web view on a file:// page, saving
// downloads into the Downloads folder as the program does, and nothing else.
//
//   bare_webkit <file:// URL>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

constexpr int window_width = 1280;
constexpr int window_height = 840;

// The page saves under a name of its choosing; keep it inside the folder.
std::string single_component(const char* suggested) {
    std::string name = suggested != nullptr ? suggested : "";
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    if (name.empty() || name == "." || name == "..") return "download";
    return name;
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
    // No Downloads folder means nowhere the program would save either.
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder == nullptr) {
        webkit_download_cancel(download);
        return TRUE;
    }
    g_autofree char* path = g_build_filename(folder, single_component(suggested).c_str(), nullptr);
    g_autofree char* uri = g_filename_to_uri(path, nullptr, nullptr);
    if (uri == nullptr) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, uri);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_webkit <file:// URL>\n");
        return 2;
    }

    // The window owns the view once it is added; the window itself is owned
    // by GTK's toplevel list until it is destroyed.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), "download-started",
                     G_CALLBACK(on_download_started), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

#pragma once

// The few places where WebKitGTK's API differs between the GTK 3 flavour (webkit2gtk-4.1) this
// build uses and the GTK 4 flavour (webkitgtk-6.0). Everything version-dependent goes here.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace tessarine::webkit_compat {

// 4.1 takes and reports download destinations as file URIs; 6.0 takes plain paths.
inline void set_download_destination(WebKitDownload* download, const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri != nullptr) {
        webkit_download_set_destination(download, uri);
        g_free(uri);
    }
}

inline std::optional<std::string> download_destination(WebKitDownload* download) {
    const gchar* uri = webkit_download_get_destination(download);
    if (uri == nullptr) {
        return std::nullopt;
    }
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (path == nullptr) {
        return std::nullopt;
    }
    std::string result(path);
    g_free(path);
    return result;
}

}  // namespace tessarine::webkit_compat

/*
 * Joins and cuts paths purely as text, without asking the file system; "/" counts as a separator
 * beside the platform's own.
 */
#include "paths.h"

#include "build_settings.h"

namespace tessarine {

namespace {
bool is_separator(char c) { return c == '/' || c == build_settings::kPathSeparator; }
}  // namespace

std::string append_path(std::string_view folder, std::string_view relative) {
    std::string path(folder);
    if (path.empty() || !is_separator(path.back())) {
        path += build_settings::kPathSeparator;
    }
    path.append(relative);
    return path;
}

// Trailing separators go first, so "a/b/" gives "b". The result points into the caller's
// characters and must not outlive them.
std::string_view last_path_component(std::string_view path) {
    while (!path.empty() && is_separator(path.back())) {
        path.remove_suffix(1);
    }
    std::size_t cut = path.size();
    while (cut > 0 && !is_separator(path[cut - 1])) {
        --cut;
    }
    return path.substr(cut);
}

}  // namespace tessarine

#include "accessibility_socket.h"

#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tessarine {

namespace {

// The inodes of the sockets this process has open.
std::set<unsigned long> own_socket_inodes() {
    std::set<unsigned long> inodes;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return inodes;
    }
    while (const dirent* entry = ::readdir(folder)) {
        std::string link_path = std::string("/proc/self/fd/") + entry->d_name;
        char target[64] = {};
        ssize_t length = ::readlink(link_path.c_str(), target, sizeof target - 1);
        std::string text(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        if (text.starts_with("socket:[") && text.ends_with("]")) {
            inodes.insert(std::stoul(text.substr(8, text.size() - 9)));
        }
    }
    ::closedir(folder);
    return inodes;
}

}  // namespace

void remove_accessibility_bridge_socket() {
    // Named as the bridge names it: "at-spi2-socket-<pid>" for root, "at-spi2-XXXXXX/socket" else.
    const std::string prefix = std::string(g_get_user_runtime_dir()) + "/at-spi2-";
    const std::set<unsigned long> own = own_socket_inodes();
    // Columns: Num RefCount Protocol Flags Type St Inode [Path]
    std::ifstream table("/proc/self/net/unix");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string skipped;
        unsigned long inode = 0;
        std::string path;
        for (int column = 0; column < 6; ++column) {
            fields >> skipped;
        }
        if (!(fields >> inode >> path) || !path.starts_with(prefix) || !own.contains(inode)) {
            continue;
        }
        ::unlink(path.c_str());
        std::string folder = path.substr(0, path.rfind('/'));
        if (folder.size() > prefix.size()) {  // the bridge's own folder, empty now
            ::rmdir(folder.c_str());
        }
    }
}

}  // namespace tessarine

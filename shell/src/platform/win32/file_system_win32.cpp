#include <windows.h>

#include "file_system.h"
#include "handle_streams.h"
#include "wide_text.h"
#include "win32_handle.h"

namespace tessarine {

namespace {

bool is_directory(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The folder that holds `path`, or nothing when `path` is a root or has no folder part ("C:", "\\",
// "name").
std::wstring parent_folder(const std::wstring& path) {
    std::size_t end = path.find_last_not_of(L"\\/");
    if (end == std::wstring::npos) {
        return {};
    }
    // The search starts at the last character of the name, so trailing separators are not taken
    // for the one before it.
    std::size_t separator = path.find_last_of(L"\\/", end);
    if (separator == std::wstring::npos) {
        return {};
    }
    // A run of separators is dropped whole: in C:\a\\b the search stops at 5, the loop steps back
    // to 4, and the parent is C:\a.
    while (separator > 0 && is_separator(path[separator - 1])) {
        --separator;
    }
    std::wstring parent = path.substr(0, separator);
    // For C:\name the separator is at 2, which leaves "C:", the current folder of that drive and
    // not its root. Returning nothing ends the recursion there.
    const bool drive_only = parent.size() == 2 && parent[1] == L':';
    return drive_only ? std::wstring() : parent;
}

// Tries the whole path first and turns to the parent only when the system reports a missing folder
// on the way, so existing ancestors are not touched. Each parent is shorter than its path, which
// bounds the recursion. Returns 0 also when the folder was already there.
int create_folders(const std::wstring& path) {
    if (::CreateDirectoryW(path.c_str(), nullptr) != FALSE) {
        return 0;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        return is_directory(path) ? 0 : static_cast<int>(error);
    }
    if (error != ERROR_PATH_NOT_FOUND) {
        return static_cast<int>(error);
    }
    const std::wstring parent = parent_folder(path);
    if (parent.empty()) {
        return static_cast<int>(error);
    }
    if (int parent_error = create_folders(parent); parent_error != 0) {
        return parent_error;
    }
    if (::CreateDirectoryW(path.c_str(), nullptr) != FALSE) {
        return 0;
    }
    error = ::GetLastError();
    // Someone else may have created the folder between the two attempts; a file of that name
    // remains an error.
    return error == ERROR_ALREADY_EXISTS && is_directory(path) ? 0 : static_cast<int>(error);
}

}  // namespace

PathKind examine_path(const std::string& path) {
    const std::wstring wide = to_wide(path);
    // Opening the path follows links to what they name; no access right is asked for, only the
    // attributes are read. FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too.
    UniqueWin32Handle file = adopt_file_handle(
        ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return PathKind::missing;
    }
    // Devices (NUL, CON) and pipes open too but are no files.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return PathKind::other;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file.get(), &information) == FALSE) {
        return PathKind::missing;
    }
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::other
                                                                          : PathKind::regular_file;
}

int create_folder_with_parents(const std::string& path) {
    return create_folders(to_wide(path));
}

bool replace_file_contents(const std::string& path, std::string_view contents) {
    const std::wstring wide = to_wide(path);
    // Leaving out FILE_SHARE_WRITE keeps others from opening the file for writing while it is
    // being replaced. CREATE_ALWAYS empties an existing file before the first write, so after a
    // failed write the old contents are gone.
    UniqueWin32Handle file =
        adopt_file_handle(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    HandleSink sink(file.get());
    return write_all(sink, contents);
}

ExportFileCreator::Created SystemExportFileCreator::create_new(const std::string& path) {
    const std::wstring wide = to_wide(path);
    // CREATE_NEW tests for the name and creates the file in one step, so of two callers racing for
    // a name only one gets it. The file is left empty and its handle closes on return.
    UniqueWin32Handle file = adopt_file_handle(
        ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
        return {Outcome::created, 0};
    }
    const DWORD error = ::GetLastError();
    const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return {taken ? Outcome::already_exists : Outcome::failed, static_cast<int>(error)};
}

int folder_write_problem(const std::string& path) {
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(to_wide(path).c_str(), &available, nullptr, nullptr) != FALSE &&
        available.QuadPart == 0) {
        return ERROR_DISK_FULL;
    }
    return 0;
}

std::uint64_t current_process_id() {
    return ::GetCurrentProcessId();
}

}  // namespace tessarine

/*
 * Locates an installed WebView2 runtime through the registry, checks it and loads its client
 * library to get the function that creates an environment. Each registry place goes through the
 * same steps: read the recorded folder, parse the version from its last component, and confirm
 * that the library file exists. A place that fails one of these is skipped. Once a library passes
 * them, a failure to load it or to find its export ends the search and is returned as the error.
 */
#include "runtime_loader.h"

#include <string>
#include <vector>

#include "unique_handle.h"

namespace tessarine::webview2 {

namespace {

struct RegistryKeyTraits {
    using Value = HKEY;
    static Value empty() { return nullptr; }
    static void release(Value key) { ::RegCloseKey(key); }
};

// The value as text, or nothing when the key or value is missing or is not a string.
std::optional<std::wstring> read_registry_text(HKEY root, REGSAM view) {
    HKEY opened = nullptr;
    // The view flag is combined with the access rights: KEY_WOW64_32KEY makes a 64-bit process
    // read the 32-bit view of the registry, and 0 keeps the default one.
    if (::RegOpenKeyExW(root, kRuntimeClientStateKey, 0, KEY_READ | view, &opened) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    UniqueHandle<RegistryKeyTraits> key(opened);
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and the size in bytes.
    if (::RegQueryValueExW(key.get(), kRuntimeFolderValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) {
        return std::nullopt;
    }
    // A registry string may be stored without its NUL, so one zeroed element is added. A size of
    // 10 bytes gives 6 elements, and an odd 11 also gives 6, which still holds all the bytes.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD filled = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key.get(), kRuntimeFolderValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                           &filled) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring text(buffer.data());  // up to the first NUL, stored or added
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The client library of a recorded runtime folder, if that runtime is recent enough and present.
std::optional<std::wstring> client_library(std::wstring folder) {
    // With a trailing separator left on, the last component would be empty and would not parse as
    // a version.
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    const std::size_t separator = folder.find_last_of(L"\\/");
    const std::wstring_view last = std::wstring_view(folder).substr(separator == std::wstring::npos ? 0 : separator + 1);
    const auto version = parse_runtime_version(last);
    if (!version || *version < kOldestRuntimeVersion) {
        return std::nullopt;
    }
    std::wstring library = folder + kClientLibraryPath;
    if (!is_file(library)) {
        return std::nullopt;
    }
    return library;
}

}  // namespace

// A dot stores the number before it, and the fourth number is stored after the loop. "1..2.3"
// fails for lack of digits before the second dot, "1.2.3.4.5" at its fourth dot.
std::optional<std::array<unsigned, 4>> parse_runtime_version(std::wstring_view text) {
    std::array<unsigned, 4> parts{};
    std::size_t part = 0;
    bool digits = false;
    unsigned long long value = 0;
    for (const wchar_t c : text) {
        if (c >= L'0' && c <= L'9') {
            value = value * 10 + static_cast<unsigned>(c - L'0');
            // Testing after each digit keeps the value far below the 64-bit limit, so the
            // multiplication cannot wrap.
            if (value > 0xFFFFFFFFULL) {
                return std::nullopt;
            }
            digits = true;
        } else if (c == L'.' && digits && part < 3) {
            parts[part++] = static_cast<unsigned>(value);
            value = 0;
            digits = false;
        } else {
            return std::nullopt;
        }
    }
    if (!digits || part != 3) {
        return std::nullopt;
    }
    parts[3] = static_cast<unsigned>(value);
    return parts;
}

RuntimeEntry load_installed_runtime() {
    // Machine-wide first, then per user; the first usable one wins.
    const std::pair<HKEY, REGSAM> places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_CURRENT_USER, 0}};
    for (const auto& [root, view] : places) {
        const auto folder = read_registry_text(root, view);
        if (!folder) {
            continue;
        }
        const auto library = client_library(*folder);
        if (!library) {
            continue;
        }
        // Its own dependencies are looked up beside it.
        HMODULE module = ::LoadLibraryExW(library->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module == nullptr) {
            return {.error = HRESULT_FROM_WIN32(::GetLastError())};
        }
        auto* entry = reinterpret_cast<CreateEnvironmentFunction>(
            reinterpret_cast<void*>(::GetProcAddress(module, kCreateEnvironmentExport)));
        if (entry == nullptr) {
            // Saved before FreeLibrary, which may change the thread's last error.
            const HRESULT error = HRESULT_FROM_WIN32(::GetLastError());
            ::FreeLibrary(module);  // nothing of it is in use yet
            return {.error = error};
        }
        return {.create_environment = entry};
    }
    return {.error = kRuntimeNotInstalled};
}

}  // namespace tessarine::webview2

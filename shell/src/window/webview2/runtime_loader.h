#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "webview2_abi.h"

namespace tessarine::webview2 {

// Where the runtime's installer records the installed Evergreen runtime (stable channel): value
// kRuntimeFolderValue under this key, in HKLM's 32-bit view for machine-wide installs, then in HKCU
// for per-user installs. The value is the versioned runtime folder, ending in the version.
inline constexpr wchar_t kRuntimeClientStateKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kRuntimeFolderValue[] = L"EBWebView";
// The client library inside that folder, for this build's architecture.
inline constexpr wchar_t kClientLibraryPath[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// Older runtimes count as not installed.
inline constexpr std::array<unsigned, 4> kOldestRuntimeVersion = {86, 0, 616, 0};

// No runtime found: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), as the runtime's own loader reports it.
inline constexpr HRESULT kRuntimeNotInstalled = static_cast<HRESULT>(0x80070002);

// "a.b.c.d" as four numbers; nothing for anything else.
[[nodiscard]] std::optional<std::array<unsigned, 4>> parse_runtime_version(std::wstring_view text);

struct RuntimeEntry {
    CreateEnvironmentFunction create_environment = nullptr;
    HRESULT error = S_OK;  // when create_environment is null
};

// Finds the installed runtime and its entry point. The client library stays loaded for the rest of
// the process: the runtime's objects and threads run its code until the process ends, so there is no
// safe moment to unload it.
[[nodiscard]] RuntimeEntry load_installed_runtime();

}  // namespace tessarine::webview2

#include <windows.h>

#include <shellapi.h>

#include "external_opener.h"
#include "wide_text.h"

namespace tessarine {

void open_external_url(const std::string& url) {
    // The URL goes to the handler registered for its scheme as one string, never through a command
    // interpreter. Best effort: the result is ignored and the page stays where it was.
    const std::wstring target = to_wide(url);
    ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace tessarine

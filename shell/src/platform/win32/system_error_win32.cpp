#include <windows.h>

#include "system_error.h"
#include "wide_text.h"
#include "win32_handle.h"

namespace tessarine {

std::string system_error_text(int code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the "buffer" argument receives the address of the allocation.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    UniqueLocalMemory<wchar_t*> owner(buffer);

    std::wstring_view text =
        length != 0 && buffer != nullptr ? std::wstring_view(buffer, length) : std::wstring_view();
    // System messages end in ".\r\n"; the caller's own text follows directly.
    while (!text.empty() &&
           (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r' || text.back() == L'\n')) {
        text.remove_suffix(1);
    }
    std::string message = text.empty() ? std::string("Unknown error") : from_wide(text);
    return message + " (os error " + std::to_string(code) + ")";
}

int last_system_error() {
    return static_cast<int>(::GetLastError());
}

}  // namespace tessarine

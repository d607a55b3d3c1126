#include <windows.h>

#include "error_dialog.h"
#include "wide_text.h"

namespace tessarine {

void show_error_dialog(const std::string& message) {
    // A message box runs its own modal loop on the calling thread, whichever thread that is.
    const std::wstring text = to_wide(message);
    ::MessageBoxW(nullptr, text.c_str(), L"Tessarine", MB_OK | MB_ICONERROR);
}

}  // namespace tessarine

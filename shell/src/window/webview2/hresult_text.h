#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace tessarine {

// "<text> (0x8XXXXXXX)": a framework error text with the COM result it comes from.
inline std::string hresult_text(const char* what, HRESULT result) {
    char code[16] = {};
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string(what) + " (" + code + ")";
}

}  // namespace tessarine

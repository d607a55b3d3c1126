#pragma once

// Text helpers shared by the programs the tests under Wine run: each records what it saw as JSON lines.

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace record_text {

inline std::string utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

// The variable's value; empty when it is unset (or longer than the system allows).
inline std::wstring environment(const wchar_t* name) {
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    return length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length) : std::wstring();
}

inline std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8] = {};
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A wide text the runtime handed over; null stays null.
inline std::string json_string(const wchar_t* text) {
    return text == nullptr ? std::string("null") : json_string(utf8(text));
}

}  // namespace record_text

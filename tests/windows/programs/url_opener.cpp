// Registered in the test prefix as the handler of https URLs, in place of a browser: records the URL
// the shell handed to the system (into FIXTURE_WEBVIEW_RECORD, which it inherits from the shell).

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "record_text.h"

using record_text::json_string;
using record_text::utf8;

int wmain(int argc, wchar_t** argv) {
    wchar_t path[4096] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"FIXTURE_WEBVIEW_RECORD", path, 4096);
    if (length == 0 || length >= 4096) {
        return 2;
    }
    std::string line = "{\"event\":\"opened\",\"arguments\":[";
    for (int i = 1; i < argc; ++i) {
        line += (i > 1 ? "," : "") + json_string(utf8(argv[i]));
    }
    line += "]}\n";
    HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
    return 0;
}

// Stands in for the bundled Node.js runtime (engine/runtime/node.exe) in the tests under Wine.
//
// Scripted through the environment, which the shell passes on unchanged:
//   FIXTURE_MODE    what to do (see run_mode below; "ready" when unset)
//   FIXTURE_RECORD  file that receives one JSON object per line: what the engine saw, with times
//   FIXTURE_PORT    port of the ready line (default 8421; nothing listens there)
//   FIXTURE_ECHO    copied into the start record, to show the environment arrived unchanged
//   FIXTURE_CHILD   "1": first starts a child (this program again, silent forever) that inherits the
//                   standard streams, so the output stays open after this process has ended
//   FIXTURE_GATE    a file: "crash-after-ready" and "stop-event" wait for it to exist after the ready line
// Whatever the mode, it first writes one line to standard error, which the shell points at the log.

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "record_text.h"

namespace {

using record_text::environment;
using record_text::json_string;
using record_text::utf8;

// Milliseconds since 1970 on the system clock, which Wine takes from the host's.
std::uint64_t now_ms() {
    FILETIME time{};
    ::GetSystemTimePreciseAsFileTime(&time);
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32U) | time.dwLowDateTime;
    return ticks / 10000 - 11644473600000ULL;
}

void record(const std::string& fields) {
    const std::wstring path = environment(L"FIXTURE_RECORD");
    if (path.empty()) {
        return;
    }
    HANDLE file =
        ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::string line = "{\"time\":" + std::to_string(now_ms()) + "," + fields + "}\n";
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
}

void write_to(DWORD which, std::string_view text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Reads standard input to its end, recording each line and the end. Returns once the input has ended.
void read_input_to_end() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[256];
    while (true) {
        DWORD got = 0;
        if (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) == FALSE) {
            const DWORD error = ::GetLastError();
            record("\"event\":\"stdin-end\",\"error\":" + std::to_string(error));
            break;
        }
        if (got == 0) {
            continue;
        }
        pending.append(buffer, got);
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            record("\"event\":\"stdin-line\",\"line\":" + json_string(pending.substr(0, end)));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) {
        record("\"event\":\"stdin-partial\",\"text\":" + json_string(pending));
    }
}

std::string ready_line(std::string_view host) {
    std::string port = utf8(environment(L"FIXTURE_PORT"));
    if (port.empty()) {
        port = "8421";
    }
    return "{\"event\":\"ready\",\"url\":\"http://" + std::string(host) + ":" + port +
           "/?key=0123456789abcdef0123456789abcdef0123456789abcdef\"}\n";
}

// A child that holds our standard streams and outlives us unless something ends it.
void start_child() {
    wchar_t program[4096] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, program, 4096);
    if (length == 0 || length >= 4096) {
        record("\"event\":\"child-failed\",\"error\":" + std::to_string(::GetLastError()));
        return;
    }
    std::wstring command_line = L"\"" + std::wstring(program, length) + L"\" fixture-child";
    ::SetEnvironmentVariableW(L"FIXTURE_MODE", L"silent-forever");
    ::SetEnvironmentVariableW(L"FIXTURE_CHILD", nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                         nullptr, &startup, &started) == FALSE) {
        record("\"event\":\"child-failed\",\"error\":" + std::to_string(::GetLastError()));
        return;
    }
    record("\"event\":\"child\",\"child\":" + std::to_string(started.dwProcessId));
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
}

void wait_for_gate() {
    const std::wstring gate = environment(L"FIXTURE_GATE");
    while (!gate.empty() && ::GetFileAttributesW(gate.c_str()) == INVALID_FILE_ATTRIBUTES) {
        ::Sleep(50);
    }
}

int finish(int status) {
    record("\"event\":\"exit\",\"status\":" + std::to_string(status));
    return status;
}

int run_mode(const std::string& mode) {
    if (mode == "ready") {
        write_to(STD_OUTPUT_HANDLE, ready_line("127.0.0.1"));
        read_input_to_end();
        return finish(0);
    }
    if (mode == "never-ready") {
        read_input_to_end();
        return finish(0);
    }
    if (mode == "garbage") {
        write_to(STD_OUTPUT_HANDLE, "Listening on port 8421\n");
        read_input_to_end();
        return finish(0);
    }
    if (mode == "not-ready-message") {
        write_to(STD_OUTPUT_HANDLE, "{\"event\":\"error\",\"message\":\"Port 8421 is already in use\"}\n");
        read_input_to_end();
        return finish(0);
    }
    if (mode == "not-ready-no-message") {
        write_to(STD_OUTPUT_HANDLE, "{\"event\":\"starting\"}\n");
        read_input_to_end();
        return finish(0);
    }
    if (mode == "bad-url") {
        write_to(STD_OUTPUT_HANDLE, ready_line("localhost"));
        read_input_to_end();
        return finish(0);
    }
    if (mode == "crash-after-ready") {
        write_to(STD_OUTPUT_HANDLE, ready_line("127.0.0.1"));
        wait_for_gate();
        return finish(3);
    }
    if (mode == "stop-event") {
        write_to(STD_OUTPUT_HANDLE, ready_line("127.0.0.1"));
        wait_for_gate();
        write_to(STD_OUTPUT_HANDLE, "{\"event\":\"stopped\"}\n");
        return finish(0);
    }
    if (mode == "ignore-shutdown") {
        write_to(STD_OUTPUT_HANDLE, ready_line("127.0.0.1"));
        read_input_to_end();
        record("\"event\":\"ignoring-shutdown\"");
        ::Sleep(INFINITE);  // until terminated
        return finish(0);
    }
    if (mode == "silent-forever") {  // no output, its input never read
        ::Sleep(INFINITE);
        return finish(0);
    }
    if (mode == "exit-silently") {
        return finish(0);
    }
    record("\"event\":\"unknown-mode\",\"mode\":" + json_string(mode));
    return finish(2);
}

}  // namespace

int wmain() {
    std::string mode = utf8(environment(L"FIXTURE_MODE"));
    if (mode.empty()) {
        mode = "ready";
    }

    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::string arguments = "[";
    for (int i = 0; argv != nullptr && i < count; ++i) {
        arguments += (i > 0 ? "," : "") + json_string(utf8(argv[i]));
    }
    arguments += "]";
    ::LocalFree(argv);

    wchar_t folder[4096] = {};
    const DWORD folder_length = ::GetCurrentDirectoryW(4096, folder);
    const std::string cwd = utf8(std::wstring_view(folder, folder_length < 4096 ? folder_length : 0));

    record("\"event\":\"start\",\"pid\":" + std::to_string(::GetCurrentProcessId()) +
           ",\"mode\":" + json_string(mode) + ",\"argv\":" + arguments + ",\"cwd\":" + json_string(cwd) +
           ",\"command_line\":" + json_string(utf8(::GetCommandLineW())) +
           ",\"echo\":" + json_string(utf8(environment(L"FIXTURE_ECHO"))));
    write_to(STD_ERROR_HANDLE,
             "fixture engine " + std::to_string(::GetCurrentProcessId()) + " mode " + mode + "\n");
    if (utf8(environment(L"FIXTURE_CHILD")) == "1") {
        start_child();
    }
    return run_mode(mode);
}

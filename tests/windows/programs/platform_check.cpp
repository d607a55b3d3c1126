// Checks of the Win32 platform primitives against the real system (run under Wine by the suite):
//   platform_check.exe <scratch folder>
// The suite places this program in a deep folder whose path is longer than MAX_PATH and holds
// non-ASCII characters, and passes that folder in TESSARINE_EXPECTED_FOLDER (UTF-8).
// Prints one line per failed check, then "N passed, N failed"; exit status 1 when any failed.

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_configuration.h"
#include "app_folder.h"
#include "application.h"
#include "file_system.h"
#include "handle_streams.h"
#include "instance_lock.h"
#include "messages.h"
#include "output_reader.h"
#include "process_command_line.h"
#include "process_output_source.h"
#include "system_error.h"
#include "wide_text.h"
#include "win32_handle.h"

using namespace tessarine;

namespace {

int passed = 0;
int failed = 0;

void check(bool condition, const std::string& what) {
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string hex_units(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        char unit[8] = {};
        std::snprintf(unit, sizeof unit, "%04x ", static_cast<unsigned>(static_cast<unsigned short>(c)));
        out += unit;
    }
    return out;
}

// The system's own conversion, for text that is valid UTF-8.
std::wstring system_to_wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

void check_text_conversion() {
    using namespace std::string_literals;
    // Valid UTF-8 converts as the system converts it, and back unchanged.
    const std::string valid[] = {
        "",
        "C:\\Tessarine\\engine",
        "caf\xc3\xa9 \xe2\x82\xac",                    // two- and three-byte forms
        "clef \xf0\x9d\x84\x9e and \xf0\x9f\x98\x80",  // outside the BMP: surrogate pairs
        "before\0after"s,                              // a NUL inside is kept
        "\xef\xbf\xbf\xf4\x8f\xbf\xbf",                // U+FFFF and U+10FFFF
    };
    for (const std::string& text : valid) {
        const std::wstring wide = to_wide(text);
        check(wide == system_to_wide(text), "to_wide(" + quoted(text) + ") = " + hex_units(wide));
        check(from_wide(wide) == text, "from_wide(to_wide(" + quoted(text) + ")) round trip");
    }
    check(to_wide("\xf0\x9d\x84\x9e") == std::wstring{0xD834, 0xDD1E}, "U+1D11E becomes the pair D834 DD1E");

    // Bytes that are not UTF-8: each longest start of a sequence that could have been valid, and each
    // byte that cannot start one, becomes one U+FFFD; the rest survives.
    struct Invalid {
        std::string text;
        std::wstring wide;
    } invalid[] = {
        {"a\xff"
         "b",
         L"a\xfffd"
         L"b"},
        {"\xc0\xaf", L"\xfffd\xfffd"},            // overlong "/": C0 never starts a sequence
        {"\xe0\x80\x80", L"\xfffd\xfffd\xfffd"},  // overlong NUL
        {"x\xe2\x82", L"x\xfffd"},                // cut short at the end
        {"\xe2\x82z",
         L"\xfffd"
         L"z"},                                             // cut short before an ASCII byte
        {"\xf0\x9d\x84\xe2\x82\xac", L"\xfffd\x20ac"},      // cut short before a whole sequence
        {"\xf4\x90\x80\x80", L"\xfffd\xfffd\xfffd\xfffd"},  // above U+10FFFF
        {"\x80\x80", L"\xfffd\xfffd"},                      // stray continuation bytes
    };
    for (const Invalid& item : invalid) {
        const std::wstring wide = to_wide(item.text);
        check(wide == item.wide,
              "to_wide of invalid " + quoted(from_wide(item.wide)) + " gave " + hex_units(wide));
    }

    // A lone surrogate, which Windows allows in file names, survives the trip through UTF-8.
    const std::wstring lone[] = {std::wstring{L'a', wchar_t(0xD800), L'b'}, std::wstring{wchar_t(0xDC00)},
                                 std::wstring{wchar_t(0xDBFF)},
                                 std::wstring{wchar_t(0xDE00), wchar_t(0xD800)}};
    for (const std::wstring& text : lone) {
        check(to_wide(from_wide(text)) == text, "lone surrogates round trip: " + hex_units(text));
    }
}

void check_command_line() {
    // Each set must come back from the system's own parser exactly as it went in.
    const std::vector<std::vector<std::wstring>> cases = {
        {L"C:\\Tessarine\\engine\\runtime/node.exe", L"C:\\Tessarine\\engine\\desktop.cjs",
         L"C:\\Tessarine\\engine"},
        {L"C:\\Program Files\\Tessarine\\engine\\runtime/node.exe",
         L"C:\\Program Files\\Tessarine\\engine\\desktop.cjs", L"C:\\Program Files\\Tessarine\\engine"},
        {L"p.exe", L""},
        {L"p.exe", L"trailing backslash\\", L"C:\\"},
        {L"p.exe", L"two trailing\\\\", L"no\\space\\"},
        {L"p.exe", L"say \"hi\"", L"\"", L"\\\"", L"a\\\\\"b"},
        {L"p.exe", L"tab\there", L"new\nline", L"vertical\vtab"},
        {L"C:\\Tëst ✓ \U0001F600\\p.exe", L"caf\u00e9", L"\U0001D11E"},
    };
    for (const auto& arguments : cases) {
        const std::wstring line = build_command_line(arguments);
        int count = 0;
        UniqueLocalMemory<LPWSTR*> parsed(::CommandLineToArgvW(line.c_str(), &count));
        std::vector<std::wstring> back;
        for (int i = 0; parsed && i < count; ++i) {
            back.emplace_back(parsed.get()[i]);
        }
        check(back == arguments, "command line round trip: " + from_wide(line));
    }
}

void check_system_error_text() {
    for (int code :
         {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_BAD_EXE_FORMAT}) {
        const std::string text = system_error_text(code);
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        const bool has_suffix = text.size() > suffix.size() && text.ends_with(suffix);
        check(has_suffix,
              "system_error_text(" + std::to_string(code) + ") ends in the code: " + quoted(text));
        if (has_suffix) {
            const std::string message = text.substr(0, text.size() - suffix.size());
            const char last = message.back();
            check(last != ' ' && last != '\n' && last != '\r' && last != '\t',
                  "system text has no trailing white space: " + quoted(text));
            check(message.find('\n') == std::string::npos && message.find('\r') == std::string::npos,
                  "system text is one line: " + quoted(text));
        }
    }
    check(system_error_text(0x2FFFFFFF) == "Unknown error (os error 805306367)",
          "a code without a system message: " + quoted(system_error_text(0x2FFFFFFF)));
}

void check_app_folder() {
    const Result<std::string> folder = locate_app_folder();
    check(folder.ok(), "locate_app_folder succeeds: " + (folder.ok() ? std::string() : folder.message()));
    wchar_t expected[4096] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"TESSARINE_EXPECTED_FOLDER", expected, 4096);
    check(length > 0 && length < 4096, "TESSARINE_EXPECTED_FOLDER is set");
    if (folder.ok() && length > 0 && length < 4096) {
        check(to_wide(folder.value()) == std::wstring(expected, length),
              "locate_app_folder = " + quoted(folder.value()) + ", expected " + quoted(from_wide(expected)));
        check(folder.value().size() > MAX_PATH,
              "the folder is longer than MAX_PATH (" + std::to_string(folder.value().size()) + " bytes)");
    }
}

std::string join(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

std::string read_file(const std::string& path) {
    UniqueWin32Handle file =
        adopt_file_handle(::CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string contents;
    char buffer[512];
    DWORD got = 0;
    while (file && ::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        contents.append(buffer, got);
    }
    return contents;
}

bool is_folder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The scratch folder holds, made by the suite from the host side: file.txt, folder\, link-to-file,
// link-to-folder and dangling-link (symbolic links, which Wine follows).
void check_file_system(const std::string& scratch) {
    struct Kind {
        std::string path;
        PathKind kind;
    } kinds[] = {
        {join(scratch, "file.txt"), PathKind::regular_file},
        {join(scratch, "folder"), PathKind::other},
        {join(scratch, "folder\\"), PathKind::other},
        {join(scratch, "missing.txt"), PathKind::missing},
        {join(scratch, "missing\\deeper.txt"), PathKind::missing},
        {join(scratch, "link-to-file"), PathKind::regular_file},
        {join(scratch, "link-to-folder"), PathKind::other},
        {join(scratch, "dangling-link"), PathKind::missing},
        {"NUL", PathKind::other},
    };
    for (const Kind& item : kinds) {
        check(examine_path(item.path) == item.kind, "examine_path(" + quoted(item.path) + ")");
    }

    const std::string nested = join(scratch, "made\\one/two\\three");
    check(create_folder_with_parents(nested) == 0 && is_folder(nested),
          "create_folder_with_parents makes every level");
    check(create_folder_with_parents(nested) == 0, "create_folder_with_parents accepts an existing folder");
    check(create_folder_with_parents(join(scratch, "made\\trailing\\")) == 0 &&
              is_folder(join(scratch, "made\\trailing")),
          "create_folder_with_parents accepts a trailing separator");
    const int file_in_place = create_folder_with_parents(join(scratch, "file.txt"));
    check(file_in_place == ERROR_ALREADY_EXISTS,
          "a file in place of the folder: error " + std::to_string(file_in_place));
    const int file_on_the_way = create_folder_with_parents(join(scratch, "file.txt\\below\\deeper"));
    check(file_on_the_way != 0 && !is_folder(join(scratch, "file.txt\\below")),
          "a file in place of a parent: error " + std::to_string(file_on_the_way));
    check(read_file(join(scratch, "file.txt")) == "original\n", "the file in the way is left alone");

    const std::string status = join(scratch, "status.json");
    check(replace_file_contents(status, "a much longer first version\n") &&
              read_file(status) == "a much longer first version\n",
          "replace_file_contents creates the file");
    check(replace_file_contents(status, "short\n") && read_file(status) == "short\n",
          "replace_file_contents replaces all of the old contents");
    check(!replace_file_contents(join(scratch, "missing\\status.json"), "x"),
          "replace_file_contents in a missing folder");

    SystemExportFileCreator creator;
    const std::string export_file = join(scratch, "ts-items-1-0.csv");
    const auto created = creator.create_new(export_file);
    check(created.outcome == ExportFileCreator::Outcome::created &&
              examine_path(export_file) == PathKind::regular_file,
          "create_new makes an empty file");
    const auto again = creator.create_new(export_file);
    check(again.outcome == ExportFileCreator::Outcome::already_exists,
          "create_new on an existing file: already exists");
    const auto in_folder = creator.create_new(join(scratch, "folder"));
    check(in_folder.outcome != ExportFileCreator::Outcome::created, "create_new where a folder is");
    const auto nowhere = creator.create_new(join(scratch, "missing\\ts-x.csv"));
    check(nowhere.outcome == ExportFileCreator::Outcome::failed && nowhere.error_code == ERROR_PATH_NOT_FOUND,
          "create_new in a missing folder fails with error " + std::to_string(nowhere.error_code));

    check(current_process_id() == ::GetCurrentProcessId(), "current_process_id");
}

void check_instance_lock(const std::string& scratch) {
    const std::string folder = join(scratch, "lock-folder");
    check(create_folder_with_parents(folder) == 0, "lock folder made");
    {
        Result<InstanceLock> first = acquire_instance_lock(folder);
        check(first.ok(), "the first lock is taken");
        Result<InstanceLock> second = acquire_instance_lock(folder);
        check(!second.ok() && second.message() == messages::kAlreadyRunning,
              "a second lock is refused as already running: " +
                  (second.ok() ? std::string("taken") : second.message()));
    }
    Result<InstanceLock> after = acquire_instance_lock(folder);
    check(after.ok(), "the lock can be taken again once released");

    const Result<InstanceLock> missing = acquire_instance_lock(join(scratch, "no-such-folder"));
    check(!missing.ok() &&
              missing.message() == messages::kCannotLockFolder + system_error_text(ERROR_PATH_NOT_FOUND),
          "a missing folder: " + (missing.ok() ? std::string("taken") : missing.message()));
}

// Writes the pieces one by one into a pipe that the output reader reads, pausing after each so that the
// reader is waiting in ReadFile when the next one comes; then closes the pipe. The lines it delivered.
std::vector<std::string> read_through_pipe(const std::vector<std::string>& pieces) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (::CreatePipe(&read_end, &write_end, nullptr, 0) == FALSE) {
        check(false, "CreatePipe");
        return {};
    }
    UniqueWin32Handle reader(read_end);
    UniqueWin32Handle writer(write_end);
    auto [sender, receiver] = make_line_queue();
    std::thread thread([&reader, sender = std::move(sender)]() mutable {
        HandleSource source(reader.get());
        run_output_reader(source, std::move(sender));
    });
    for (const std::string& piece : pieces) {
        DWORD written = 0;
        // WriteFile itself, so that an empty piece is a real zero-length write.
        const BOOL wrote =
            ::WriteFile(writer.get(), piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr);
        check(wrote != FALSE && written == piece.size(), "write to the pipe");
        ::Sleep(15);
    }
    writer.reset();
    std::vector<std::string> lines;
    for (auto received = receiver.receive(); received.status == LineReceiver::Status::line;
         received = receiver.receive()) {
        lines.push_back(received.line);
    }
    thread.join();
    return lines;
}

// The output reader over a real pipe: lines split across writes, CR LF endings, a last line without
// one, and the end when the writer closes (ERROR_BROKEN_PIPE). On Windows a zero-length write completes
// a waiting read with nothing, which must not end the reading; Wine does not pass such writes on, so here
// they only show that they disturb nothing. A few rounds, as the reader races the writer.
void check_pipe_reading() {
    const std::vector<std::string> pieces = {"{\"event\":",         "\"ready\"}\r\nsecond", "", " line\n", "",
                                             "last without newline"};
    const std::vector<std::string> expected = {"{\"event\":\"ready\"}", "second line",
                                               "last without newline"};
    for (int round = 0; round < 3; ++round) {
        const std::vector<std::string> lines = read_through_pipe(pieces);
        std::string seen;
        for (const std::string& line : lines) {
            seen += quoted(line) + " ";
        }
        check(lines == expected, "round " + std::to_string(round) + ": lines read from the pipe: " + seen);
    }

    HANDLE closed_read = nullptr;
    HANDLE closed_write = nullptr;
    ::CreatePipe(&closed_read, &closed_write, nullptr, 0);
    UniqueWin32Handle gone_reader(closed_read);
    UniqueWin32Handle open_writer(closed_write);
    gone_reader.reset();
    HandleSink sink(open_writer.get());
    check(!write_all(sink, "shutdown\n"), "write_all to a pipe nobody reads fails instead of blocking");
}

// The engine's output as the shell reads it: an overlapped named pipe whose reading also ends once the
// process has ended, even while something else still holds the write end. The process is stood in for
// by an event the check sets. Each round writes its pieces one by one (pausing after each, so that the
// reader is waiting in a read when the next comes), then sets the "exit", then either closes the write
// end or holds it until the reading has ended. With `noise`, another thread keeps writing "noise" lines
// all along, as a descendant might: the exit must not be hidden by it.
void check_process_output_source() {
    struct Round {
        std::string name;
        std::vector<std::string> pieces;
        bool watched;  // the source has an exit watch
        bool exits;
        bool closes_output;
        bool noise;
        std::vector<std::string> expected;  // the lines, "noise" left out
    };
    const std::vector<Round> rounds = {
        {"a stop line written just before the exit, the output held open",
         {"{\"event\":\"ready\"}\n", "{\"event\":\"stopped\"}\nlast"},
         true,
         true,
         false,
         false,
         {"{\"event\":\"ready\"}", "{\"event\":\"stopped\"}", "last"}},
        {"the exit while the reader waits on an empty pipe",
         {"one\n", ""},
         true,
         true,
         false,
         false,
         {"one"}},
        {"the output closed while the process runs on",
         {"one\n", "two"},
         true,
         false,
         true,
         false,
         {"one", "two"}},
        {"bytes still queued when the output closes after the exit",
         {"one\ntwo\n"},
         true,
         true,
         true,
         false,
         {"one", "two"}},
        {"no exit watch: the end of the output alone",
         {"one\n", "two\n"},
         false,
         false,
         true,
         false,
         {"one", "two"}},
        {"the exit while another writer keeps writing", {"one\n"}, true, true, false, true, {"one"}},
    };
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (const Round& round : rounds) {
            const std::string name = round.name + " (round " + std::to_string(repeat) + ")";
            PipeEnds pipe;
            if (const DWORD error = make_output_pipe(pipe); error != ERROR_SUCCESS) {
                check(false, name + ": make_output_pipe: " + system_error_text(static_cast<int>(error)));
                continue;
            }
            UniqueWin32Handle exited(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            HANDLE watch_copy = nullptr;
            if (round.watched) {
                ::DuplicateHandle(::GetCurrentProcess(), exited.get(), ::GetCurrentProcess(), &watch_copy,
                                  SYNCHRONIZE, FALSE, 0);
            }
            auto [sender, receiver] = make_line_queue();
            std::thread reader(
                [source = ProcessOutputSource(std::move(pipe.read_end), UniqueWin32Handle(watch_copy)),
                 sender = std::move(sender)]() mutable { run_output_reader(source, std::move(sender)); });
            std::atomic<bool> stop_noise{false};
            std::thread noise;
            if (round.noise) {
                noise = std::thread([&stop_noise, output = pipe.write_end.get()] {
                    const std::string line = "noise\n";
                    DWORD written = 0;
                    while (!stop_noise && ::WriteFile(output, line.data(), static_cast<DWORD>(line.size()),
                                                      &written, nullptr) != FALSE) {
                    }
                });
            }
            for (const std::string& piece : round.pieces) {
                DWORD written = 0;
                ::WriteFile(pipe.write_end.get(), piece.data(), static_cast<DWORD>(piece.size()), &written,
                            nullptr);
                ::Sleep(15);
            }
            if (round.exits) {
                ::SetEvent(exited.get());
            }
            if (round.closes_output) {
                pipe.write_end.reset();
            }
            // Generous: a reading that has not ended by then never will.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::vector<std::string> lines;
            LineReceiver::Status status = LineReceiver::Status::line;
            while (status == LineReceiver::Status::line) {
                LineReceiver::Received received = receiver.receive_until(deadline);
                status = received.status;
                if (status == LineReceiver::Status::line && received.line != "noise") {
                    lines.push_back(received.line);
                }
            }
            check(status == LineReceiver::Status::closed, name + ": the reading ended");
            std::string seen;
            for (const std::string& line : lines) {
                seen += quoted(line) + " ";
            }
            check(lines == round.expected, name + ": lines read: " + seen);
            if (status != LineReceiver::Status::closed) {
                pipe.write_end.reset();  // lets a reader that still waits see the end
                ::SetEvent(exited.get());
            }
            reader.join();  // the reader's end closes the read end, so a blocked noise writer fails
            stop_noise = true;
            if (noise.joinable()) {
                noise.join();
            }
        }
    }
}

// The window framework without a window: exit requests from the setup step and from other threads, the
// first one winning, and a setup step that throws. Each round builds a new application, so building
// twice in one process is covered as well.
void check_application() {
    struct Round {
        std::string name;
        std::function<void(Application&)> setup;
        int status;
    };
    const std::vector<Round> rounds = {
        {"exit from the setup step", [](Application& app) { app.handle().request_exit(4); }, 4},
        {"exit from another thread, first request wins",
         [](Application& app) {
             AppHandle handle = app.handle();
             std::thread([handle] {
                 handle.request_exit(7);
                 handle.request_exit(9);
             }).detach();
         },
         7},
        {"a setup step that throws", [](Application&) { throw std::runtime_error("setup failed"); }, 1},
        {"status 0 is a status too", [](Application& app) { app.handle().request_exit(0); }, 0},
    };
    for (const Round& round : rounds) {
        Result<Application> app = Application::build(app_configuration());
        check(app.ok(), round.name + ": Application::build: " + (app.ok() ? std::string() : app.message()));
        if (!app.ok()) {
            continue;
        }
        const int status = app.value().run(round.setup);
        check(status == round.status, round.name + ": run returned " + std::to_string(status));
    }

    Result<Application> app = Application::build(app_configuration());
    if (app.ok()) {
        std::string failure;
        const int status = app.value().run([&failure](Application& running) {
            Result<Done> created = running.create_window(WindowSettings{.label = "main",
                                                                        .start_url = "http://127.0.0.1:8421/",
                                                                        .title = "Tessarine",
                                                                        .width = 1440,
                                                                        .height = 960,
                                                                        .min_width = 1000,
                                                                        .min_height = 700,
                                                                        .centered = true,
                                                                        .data_folder = "",
                                                                        .developer_tools = false},
                                                         WebViewHandlers{});
            failure = created.ok() ? "created" : created.message();
            running.handle().request_exit(1);
        });
        // The prefix has no WebView2 Runtime registered (the cases that need one register a fake).
        check(status == 1 && failure == "The WebView2 Runtime is not installed (0x80070002)",
              "create_window reports the missing runtime: " + quoted(failure));
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: platform_check.exe <scratch folder>\n", stderr);
        return 2;
    }
    const std::string scratch = from_wide(argv[1]);
    check_text_conversion();
    check_command_line();
    check_system_error_text();
    check_app_folder();
    check_file_system(scratch);
    check_instance_lock(scratch);
    check_pipe_reading();
    check_process_output_source();
    check_application();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

// Holds a file open without sharing, as another program might hold the instance lock:
//   lock_holder.exe <path>
// Prints "held" once the file is open (or "failed <error>"), then keeps it open until its standard
// input ends.

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: lock_holder.exe <path>\n", stderr);
        return 2;
    }
    HANDLE file =
        ::CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("failed %lu\n", ::GetLastError());
        std::fflush(stdout);
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    char buffer[64];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) != FALSE &&
           got > 0) {
    }
    ::CloseHandle(file);
    return 0;
}

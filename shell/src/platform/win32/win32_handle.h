#pragma once

#include <windows.h>

#include "unique_handle.h"

namespace tessarine {

// Owns a kernel object handle (file, pipe end, process, thread). Empty is nullptr; functions that
// report failure with INVALID_HANDLE_VALUE go through adopt_file_handle.
struct Win32HandleTraits {
    using Value = HANDLE;
    static Value empty() { return nullptr; }
    static void release(Value handle) { ::CloseHandle(handle); }
};

using UniqueWin32Handle = UniqueHandle<Win32HandleTraits>;

// Takes what CreateFileW returned: INVALID_HANDLE_VALUE becomes an empty owner.
[[nodiscard]] inline UniqueWin32Handle adopt_file_handle(HANDLE handle) {
    return UniqueWin32Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Owns memory that a system function allocated with LocalAlloc (FormatMessageW, CommandLineToArgvW).
template <class Pointer>
struct LocalMemoryTraits {
    using Value = Pointer;
    static Value empty() { return nullptr; }
    static void release(Value memory) { ::LocalFree(memory); }
};

template <class Pointer>
using UniqueLocalMemory = UniqueHandle<LocalMemoryTraits<Pointer>>;

}  // namespace tessarine

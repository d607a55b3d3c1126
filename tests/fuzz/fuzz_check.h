/*
 * Gives the fuzz targets a check that prints the failed condition with its file and line and then
 * aborts, and a view of libFuzzer's input bytes as text.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken invariant ends the run with the input saved by libFuzzer as a crash.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)

namespace tessarine::fuzz {

// The view borrows the input, so it must not outlive data; it has no terminator and may contain
// NUL bytes.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tessarine::fuzz

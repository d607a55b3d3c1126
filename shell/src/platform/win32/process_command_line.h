#pragma once

#include <span>
#include <string>

namespace tessarine {

// A CreateProcessW command line that the C runtime (and CommandLineToArgvW) splits back into exactly
// these arguments.
//
// The program name (the first argument) is always put in quotes and never escaped, because the runtime
// takes it up to the next quote without looking at backslashes; it cannot hold a quote, as no Windows
// file name can. Every further argument is quoted when empty or holding white space or a quote:
// backslashes are doubled only where a quote follows them, and every quote is escaped.
[[nodiscard]] std::wstring build_command_line(std::span<const std::wstring> arguments);

}  // namespace tessarine

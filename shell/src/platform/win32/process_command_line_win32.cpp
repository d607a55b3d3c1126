/*
 * Joins the arguments into one command line: the first goes between bare quotes, and each later
 * one follows a space, quoted and escaped only when it needs to be.
 */
#include "process_command_line.h"

namespace tessarine {

namespace {

void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    // Backslashes are held back as a count until the next character shows their meaning: one
    // before a quote comes out as three and then the quote, while one before a letter stays one.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');  // each backslash doubled, then the quote escaped
        } else {
            line.append(backslashes, L'\\');  // taken literally when no quote follows
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');  // the closing quote follows
    line += L'"';
}

}  // namespace

std::wstring build_command_line(std::span<const std::wstring> arguments) {
    std::wstring line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i == 0) {
            line += L'"';
            line += arguments[0];
            line += L'"';
            continue;
        }
        line += L' ';
        append_quoted(line, arguments[i]);
    }
    return line;
}

}  // namespace tessarine

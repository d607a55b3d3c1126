/*
 * Checks has_setup_option against a table of argument lists: one argument must equal --setup in
 * full, at whatever position, and repeating it changes nothing. A different case, a value after an
 * equals sign or a trailing space makes it another word.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

TEST(CommandLine, SetupOptionIsTheExactWordAnywhere) {
    struct Case {
        std::vector<std::string> arguments;
        bool setup;
    };
    const Case cases[] = {
        {{}, false},
        {{"--setup"}, true},
        {{"--verbose", "file.txt", "--setup"}, true},
        {{"--setup", "--setup"}, true},
        {{"--SETUP"}, false},
        {{"-setup"}, false},
        {{"setup"}, false},
        {{"--setup=1"}, false},
        {{"--setup "}, false},
        {{"--setu"}, false},
        {{"--", "x"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(has_setup_option(c.arguments), c.setup);
    }
}

}  // namespace
}  // namespace tessarine

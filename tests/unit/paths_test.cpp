#include "paths.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarine {
namespace {

TEST(Paths, AppendInsertsOneSeparatorUnlessThereIsOne) {
    struct Case {
        std::string folder;
        std::string relative;
        std::string path;
    };
    const Case cases[] = {
        {"/app", "engine", "/app/engine"},
        {"/app/", "engine", "/app/engine"},
        {"/app//", "engine", "/app//engine"},
        {"/", "engine", "/engine"},
        {"", "engine", "/engine"},
        {"/my app", "engine/state/desktop.log", "/my app/engine/state/desktop.log"},
        {"relative", "x", "relative/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " + " + c.relative);
        EXPECT_EQ(append_path(c.folder, c.relative), c.path);
    }
}

TEST(Paths, LastComponent) {
    struct Case {
        std::string path;
        std::string last;
    };
    const Case cases[] = {
        {"/app/Exports/ts-crafts-1-0.csv", "ts-crafts-1-0.csv"},
        {"ts-crafts-1-0.csv", "ts-crafts-1-0.csv"},
        {"/app/Exports/", "Exports"},
        {"/app/Exports//", "Exports"},
        {"/file", "file"},
        {"/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(last_path_component(c.path), c.last);
    }
}

}  // namespace
}  // namespace tessarine

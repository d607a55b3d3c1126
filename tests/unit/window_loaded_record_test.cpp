#include "window_loaded_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tessarine {
namespace {

TEST(WindowLoadedRecord, IsOneCompactJsonObject) {
    struct Case {
        std::string origin;
        std::uint64_t pid;
        std::string record;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4000", 123, R"({"event":"window-loaded","origin":"http://127.0.0.1:4000","pid":123})"},
        {"http://127.0.0.1", 18446744073709551615ULL,
         R"({"event":"window-loaded","origin":"http://127.0.0.1","pid":18446744073709551615})"},
        {"a\"b\n", 0, R"({"event":"window-loaded","origin":"a\"b\n","pid":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(window_loaded_record(c.origin, c.pid), c.record);
    }
}

}  // namespace
}  // namespace tessarine

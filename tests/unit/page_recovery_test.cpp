#include "page_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using Step = PageRecoveryStep;

TEST(PageRecovery, OnlyARepeatedEndShowsTheFailurePage) {
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> ends;  // since the first end
        std::vector<Step> expected;
    };
    const Case cases[] = {
        {"a single end reloads", {0ms}, {Step::reload_engine_page}},
        {"a second end soon after", {0ms, 2s}, {Step::reload_engine_page, Step::show_failure_page}},
        {"just inside the window",
         {0ms, kRepeatedPageFailureWindow - 1ms},
         {Step::reload_engine_page, Step::show_failure_page}},
        {"ends far apart each reload",
         {0ms, kRepeatedPageFailureWindow, 2 * kRepeatedPageFailureWindow},
         {Step::reload_engine_page, Step::reload_engine_page, Step::reload_engine_page}},
        // After the failure page the user reloads; an end soon after that is a repeat again, measured
        // from the latest end, not the first.
        {"a page that keeps failing",
         {0ms, 5s, 30s, 31s},
         {Step::reload_engine_page, Step::show_failure_page, Step::show_failure_page,
          Step::show_failure_page}},
        {"quiet again after a failure page",
         {0ms, 5s, 5s + kRepeatedPageFailureWindow},
         {Step::reload_engine_page, Step::show_failure_page, Step::reload_engine_page}},
    };
    const auto start = std::chrono::steady_clock::time_point{} + 1000h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageRecovery recovery;
        std::vector<Step> steps;
        for (auto at : c.ends) {
            steps.push_back(recovery.on_page_process_ended(start + at));
        }
        EXPECT_EQ(steps, c.expected);
    }
}

TEST(PageRecovery, ReloadsTheEnginePageThatWasShowing) {
    const std::string origin = "http://127.0.0.1:4000";
    const std::string start = origin + "/?key=k";
    struct Case {
        const char* current;
        std::string expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4000/returns?page=2", "http://127.0.0.1:4000/returns?page=2"},
        {"", start},
        {"about:blank", start},  // the failure page itself
        {"http://127.0.0.1:40000/", start},
        {"https://auctions.example/", start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(page_to_reload(origin, c.current, start), c.expected);
    }
}

TEST(PageRecovery, FailurePageLinksBackWithTheUrlEscaped) {
    const std::string html = page_failure_html("http://127.0.0.1:4000/?key=k&setup=1\"><script>");
    EXPECT_NE(html.find("href=\"http://127.0.0.1:4000/?key=k&amp;setup=1&quot;&gt;&lt;script&gt;\""),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find(">Reload</a>"), std::string::npos);
}

}  // namespace
}  // namespace tessarine

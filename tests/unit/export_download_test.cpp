#include "export_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "printable.h"

namespace tessarine {
namespace {

using testing::printable;

// The port is part of the match. One address below uses port 40001, which begins with this whole
// text, so comparing prefixes alone would wrongly accept it.
const std::string kOrigin = "http://127.0.0.1:4000";

// Two kinds of "no" are kept apart: an address that is not the export endpoint gives nothing,
// while the right endpoint with a missing or unknown kind still gives "crafts".
TEST(ExportWord, ComesFromTheKindOfTheEngineExportOnly) {
    struct Case {
        std::string url;
        std::optional<std::string> word;  // nothing: not the export endpoint, the download is refused
    };
    const std::string endpoint = kOrigin + "/api/export.csv";
    // Names and values are compared after percent-decoding and with case respected: %70 is "p", so
    // "shop%70ing" counts as "shopping", and %6B is "k", so "%6Bind" counts as "kind". A "+" never
    // disappears, so "shopping+" is no known word. The path gets no such leeway: a doubled slash,
    // a trailing slash or other capitals refuse the download.
    const Case cases[] = {
        {endpoint + "?kind=shopping", "shopping"},
        {endpoint + "?kind=transactions", "transactions"},
        {endpoint + "?kind=returns", "returns"},
        {endpoint + "?kind=crafts", "crafts"},
        {endpoint + "?kind=prices", "prices"},
        {endpoint + "?kind=Shopping", "crafts"},
        {endpoint + "?kind=purchases", "crafts"},
        {endpoint + "?kind=", "crafts"},
        {endpoint + "?kind", "crafts"},
        {endpoint + "?", "crafts"},
        {endpoint, "crafts"},
        {endpoint + "?other=shopping", "crafts"},
        {endpoint + "?kind=shop%70ing", "shopping"},
        {endpoint + "?%6Bind=returns", "returns"},
        {endpoint + "?kind=shop+ping", "crafts"},
        {endpoint + "?kind=shopping+", "crafts"},
        {endpoint + "?x=1&kind=transactions&y=2", "transactions"},
        {endpoint + "?kind=returns&kind=shopping", "returns"},      // the first pair decides ...
        {endpoint + "?kind=purchases&kind=shopping", "crafts"},     // ... even when it is no known word
        {endpoint + "?kind=shopping#section", "shopping"},
        {endpoint + "#?kind=shopping", "crafts"},                   // a fragment is no query
        {endpoint + "?kind=shopping#kind=returns", "shopping"},
        {endpoint + "/", std::nullopt},
        {kOrigin + "/API/export.csv?kind=shopping", std::nullopt},
        {kOrigin + "/api/export.csv2", std::nullopt},
        {kOrigin + "/api/export", std::nullopt},
        {kOrigin + "/api/export.csv;x", std::nullopt},
        {kOrigin + "//api/export.csv", std::nullopt},
        {kOrigin + "/", std::nullopt},
        {"http://127.0.0.1:4001/api/export.csv?kind=shopping", std::nullopt},
        {"http://127.0.0.1:40001/api/export.csv", std::nullopt},
        {"https://auctions.example/api/export.csv", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(export_word_for(kOrigin, c.url), c.word);
    }
}

// Creates files as the script says, keeping every path it was asked for.
class ScriptedCreator final : public ExportFileCreator {
public:
    // Stays as the test set it: a path reported as created is not added, so asking for it twice
    // would succeed twice.
    std::set<std::string> taken;          // paths that exist already
    std::optional<std::size_t> fail_at;   // attempt (from 0) that meets a system error
    // Handed back only at the attempt named by fail_at; without one it has no effect.
    int error = EACCES;
    std::vector<std::string> attempts;

    Created create_new(const std::string& path) override {
        // Taken before the path is added, so the first call is attempt 0.
        std::size_t attempt = attempts.size();
        attempts.push_back(path);
        // Comes before the look at the taken names, so a scripted error wins even when that
        // attempt's name is taken too.
        if (fail_at && attempt == *fail_at) {
            return {Outcome::failed, error};
        }
        if (taken.contains(path)) {
            return {Outcome::already_exists, 0};
        }
        return {Outcome::created, 0};
    }
};

class ReserveExportFile : public ::testing::Test {
protected:
    // Word and time are fixed, so within a folder the names differ only in the counter at their
    // end.
    std::variant<std::string, ReserveError> reserve(const std::string& folder = "/app/Exports") {
        return reserve_export_file(folder, "shopping", 1700000000123, counter_, creator_);
    }

    // Passed by reference and moved on by every reservation. Each test gets a new fixture and so
    // starts from 0 again.
    std::atomic<std::uint64_t> counter_{0};
    ScriptedCreator creator_;
};

TEST_F(ReserveExportFile, TakesTheFirstFreeName) {
    counter_ = 41;
    auto reserved = reserve();
    ASSERT_TRUE(std::holds_alternative<std::string>(reserved));
    EXPECT_EQ(std::get<std::string>(reserved), "/app/Exports/ts-shopping-1700000000123-41.csv");
    EXPECT_EQ(creator_.attempts.size(), 1U);
    // The name carries the value from before the step: 41 goes into the file name and 42 is left
    // for the next export.
    EXPECT_EQ(counter_.load(), 42U);
}

TEST_F(ReserveExportFile, FolderEndingInASeparatorGetsNoSecondOne) {
    auto reserved = reserve("/app/Exports/");
    ASSERT_TRUE(std::holds_alternative<std::string>(reserved));
    EXPECT_EQ(std::get<std::string>(reserved), "/app/Exports/ts-shopping-1700000000123-0.csv");
}

TEST_F(ReserveExportFile, SkipsNamesThatAreTaken) {
    creator_.taken = {"/app/Exports/ts-shopping-1700000000123-0.csv", "/app/Exports/ts-shopping-1700000000123-1.csv"};
    auto reserved = reserve();
    ASSERT_TRUE(std::holds_alternative<std::string>(reserved));
    EXPECT_EQ(std::get<std::string>(reserved), "/app/Exports/ts-shopping-1700000000123-2.csv");
    EXPECT_EQ(creator_.attempts.size(), 3U);
    // Refused names use up numbers as well: 0 and 1 were taken, 2 was created, 3 comes next.
    EXPECT_EQ(counter_.load(), 3U);
}

TEST_F(ReserveExportFile, OtherErrorsEndTheSearchAtOnce) {
    struct Case {
        std::size_t fail_at;
        int error;
    };
    // The first case fails on the very first name; the second passes over the taken name 0 and
    // then fails on name 1, so one and two attempts are expected.
    for (Case c : {Case{0, EACCES}, Case{1, ENOSPC}}) {
        SCOPED_TRACE(c.fail_at);
        // The counter is shared by both cases. Were the second to start at 1, its first name would
        // be free and the scripted error never reached.
        counter_ = 0;
        ScriptedCreator creator;
        creator.taken = {"/app/Exports/ts-shopping-1700000000123-0.csv"};
        creator.fail_at = c.fail_at;
        creator.error = c.error;
        auto reserved = reserve_export_file("/app/Exports", "shopping", 1700000000123, counter_, creator);
        ASSERT_TRUE(std::holds_alternative<ReserveError>(reserved));
        const ReserveError& error = std::get<ReserveError>(reserved);
        EXPECT_EQ(error.kind, ReserveError::Kind::system);
        EXPECT_EQ(error.error_code, c.error);
        EXPECT_EQ(creator.attempts.size(), c.fail_at + 1);
    }
}

TEST_F(ReserveExportFile, GivesUpAfterTenThousandTakenNames) {
    class AllTaken final : public ExportFileCreator {
    public:
        Created create_new(const std::string& path) override {
            ++attempts;
            // Compares with the previous path only, so the names need not be kept; the last name
            // and the counter are checked separately below.
            distinct = distinct && path != last;
            last = path;
            return {Outcome::already_exists, 0};
        }
        std::uint64_t attempts = 0;
        bool distinct = true;
        std::string last;
    } all_taken;
    // Starting away from 0 shows that the limit counts attempts, not the counter's value: 10000
    // names from 7 on end at 10006 and leave 10007.
    counter_ = 7;
    auto reserved = reserve_export_file("/app/Exports", "crafts", 5, counter_, all_taken);
    ASSERT_TRUE(std::holds_alternative<ReserveError>(reserved));
    const ReserveError& error = std::get<ReserveError>(reserved);
    EXPECT_EQ(error.kind, ReserveError::Kind::already_exists);
    EXPECT_EQ(error.text, "Could not reserve a unique export file");
    EXPECT_EQ(all_taken.attempts, 10000U);
    EXPECT_TRUE(all_taken.distinct);
    EXPECT_EQ(all_taken.last, "/app/Exports/ts-crafts-5-10006.csv");
    EXPECT_EQ(counter_.load(), 10007U);
}

TEST(JsonString, EscapesWhatJsonRequiresAndNothingElse) {
    struct Case {
        std::string text;
        std::optional<std::string> literal;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\Exports", R"("C:\\Exports")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x1F", R"("\u001f")"},
        {"\x0B", R"("\u000b")"},
        {"\x01", R"("\u0001")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x7F", "\"\x7F\""},
        {"Exports/ts.csv", R"("Exports/ts.csv")"},
        {"</script>", R"("</script>")"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"\xFF", std::nullopt},
        {"ok \xC3", std::nullopt},
        {"\xED\xA0\x80", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.text));
        EXPECT_EQ(json_string(c.text), c.literal);
    }
}

TEST(ExportScripts, TellThePageHowTheExportWent) {
    struct Case {
        const char* name;
        bool succeeded;
        std::optional<std::string> path;
        std::string script;
        // Empty unless a row gives it, so most rows can leave it out.
        std::string detail = {};
    };
    // On success only the part from "Exports/" on is shown, with quotes and backslashes escaped; a
    // byte that is not UTF-8 becomes U+FFFD (EF BF BD), so a message still appears. The detail
    // follows the failure text only. The typeof test keeps a page without toast from raising an
    // error. The full-disk row needs the js delimiter because its text contains )" and would end a
    // plain raw string early.
    const Case cases[] = {
        {"saved", true, "/home/me/Tessarine/Exports/ts-crafts-1-0.csv",
         R"(if(typeof toast==='function') toast("CSV saved to Exports/ts-crafts-1-0.csv");)"},
        {"saved without a path", true, std::nullopt, R"(if(typeof toast==='function') toast("CSV saved to Exports/");)"},
        {"name needing escapes", true, "/x/Exports/a\"b\\c.csv",
         R"(if(typeof toast==='function') toast("CSV saved to Exports/a\"b\\c.csv");)"},
        {"name that is not UTF-8", true, "/x/Exports/ts-\xFF.csv",
         "if(typeof toast==='function') toast(\"CSV saved to Exports/ts-\xEF\xBF\xBD.csv\");"},
        {"failed", false, "/x/Exports/ts-crafts-1-0.csv",
         R"(if(typeof toast==='function') toast("CSV export failed. Check that the app folder is writable.");)"},
        {"failed without a path", false, std::nullopt,
         R"(if(typeof toast==='function') toast("CSV export failed. Check that the app folder is writable.");)"},
        {"failed on a full disk", false, "/x/Exports/ts-crafts-1-0.csv",
         R"js(if(typeof toast==='function') toast("CSV export failed. Check that the app folder is writable. No space left on device (os error 28)");)js",
         "No space left on device (os error 28)"},
        {"a detail is no part of a success", true, "/x/Exports/ts-crafts-1-0.csv",
         R"(if(typeof toast==='function') toast("CSV saved to Exports/ts-crafts-1-0.csv");)", "ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable(export_finished_script(c.succeeded, c.path, c.detail)), printable(c.script));
    }
    EXPECT_EQ(kReserveFailedScript,
              "if(typeof toast==='function') toast('Cannot save the CSV. Check that the Exports folder is writable.');");
}

}  // namespace
}  // namespace tessarine

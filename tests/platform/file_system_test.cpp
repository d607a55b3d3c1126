/*
 * Checks the platform's file helpers against a real temporary folder and compares error codes and
 * texts with those of Linux. The fixture gives each file test its own folder holding one file and
 * one subfolder, and the tests add links and further files as they need them. Refusals are checked
 * from both sides: the result that comes back, and the state of the disk afterwards. Table-driven
 * cases run in order within one folder, so an earlier row can leave something behind for a later
 * one.
 */
#include "file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <variant>

#include "app_folder.h"
#include "system_error.h"
#include "temp_folder.h"

namespace tessarine {
namespace {

using testing::make_folder;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Uses stat, not lstat, so a link to a folder counts as a folder; a failed stat, as for a missing
// path, gives false.
bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(SystemErrorText, IsTheSystemMessageWithTheCode) {
    struct Case {
        int code;
        const char* text;
    };
    // 99999 is no errno value, so its row covers the fallback text, where the number appears
    // twice.
    const Case cases[] = {
        {ENOENT, "No such file or directory (os error 2)"},
        {EEXIST, "File exists (os error 17)"},
        {ENOEXEC, "Exec format error (os error 8)"},
        {99999, "Unknown error 99999 (os error 99999)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(system_error_text(c.code), c.text);
    }
}

TEST(AppFolder, IsTheFolderOfTheRunningExecutable) {
    Result<std::string> folder = locate_app_folder();
    // The assertion ends the test on failure, so value() is read only from a successful result.
    ASSERT_TRUE(folder.ok()) << folder.message();
    EXPECT_EQ(folder.value(), TESSARINE_TEST_EXECUTABLE_FOLDER);
}

class FileSystem : public ::testing::Test {
protected:
    // Runs before each test on a fresh fixture object, so a test may overwrite or add entries
    // without affecting the others.
    void SetUp() override {
        write_file(temp_ / "file", "contents");
        make_folder(temp_ / "folder");
    }

    TempFolder temp_;
};

TEST_F(FileSystem, ExaminePathFollowsLinks) {
    ASSERT_EQ(::symlink((temp_ / "file").c_str(), (temp_ / "link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink((temp_ / "folder").c_str(), (temp_ / "link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((temp_ / "nowhere").c_str(), (temp_ / "dangling").c_str()), 0);
    struct Case {
        std::string name;
        PathKind kind;
    };
    // The last row has a regular file as a parent: the system reports ENOTDIR there, not ENOENT,
    // and the path must still count as missing.
    const Case cases[] = {
        {"file", PathKind::regular_file},
        {"link-to-file", PathKind::regular_file},
        {"folder", PathKind::other},
        {"link-to-folder", PathKind::other},
        {"dangling", PathKind::missing},
        {"missing", PathKind::missing},
        {"file/below", PathKind::missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(examine_path(temp_ / c.name), c.kind);
    }
    // A device exists but is neither a regular file nor a folder, so "other" covers more than
    // folders.
    EXPECT_EQ(examine_path("/dev/null"), PathKind::other);
}

TEST_F(FileSystem, CreatesFoldersWithTheirParents) {
    ASSERT_EQ(::symlink((temp_ / "folder").c_str(), (temp_ / "link-to-folder").c_str()), 0);
    struct Case {
        std::string name;
        int result;
    };
    const Case cases[] = {
        {"new", 0},
        {"a/b/c/d", 0},
        {"trailing/slash/", 0},
        {"folder", 0},              // exists already
        {"folder/inside", 0},
        {"link-to-folder", 0},      // a link to a folder is a folder
        {"file", EEXIST},           // a file is in the way
        {"file/below", ENOTDIR},    // a file is a parent
        {"file/below/deeper", ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create_folder_with_parents(temp_ / c.name), c.result);
        // Holds for failures too: with "file" in the way the result is EEXIST, and the path must
        // still not be a folder.
        EXPECT_EQ(is_folder(temp_ / c.name), c.result == 0);
    }
    EXPECT_EQ(read_file(temp_ / "file"), "contents");
}

TEST_F(FileSystem, ReplacesFileContentsWhole) {
    EXPECT_TRUE(replace_file_contents(temp_ / "file", "new"));
    // Writing 3 bytes over the 8 of "contents" without truncating would leave "newtents".
    EXPECT_EQ(read_file(temp_ / "file"), "new");  // the longer old contents are gone

    // The explicit length keeps all five bytes; without it the string would end at the zero byte
    // and hold just "a".
    const std::string binary("a\0b\nc", 5);
    EXPECT_TRUE(replace_file_contents(temp_ / "created", binary));
    EXPECT_EQ(read_file(temp_ / "created"), binary);

    EXPECT_TRUE(replace_file_contents(temp_ / "created", ""));
    EXPECT_EQ(read_file(temp_ / "created"), "");

    // A folder cannot be replaced by a file, and a missing parent is not created on the way.
    EXPECT_FALSE(replace_file_contents(temp_ / "folder", "x"));
    EXPECT_FALSE(replace_file_contents(temp_ / "missing/file", "x"));
    EXPECT_FALSE(is_folder(temp_ / "missing"));
}

TEST_F(FileSystem, ExportFilesAreCreatedOnlyWhenNew) {
    SystemExportFileCreator creator;

    ExportFileCreator::Created created = creator.create_new(temp_ / "new.csv");
    EXPECT_EQ(created.outcome, ExportFileCreator::Outcome::created);
    EXPECT_EQ(examine_path(temp_ / "new.csv"), PathKind::regular_file);
    EXPECT_EQ(read_file(temp_ / "new.csv"), "");

    created = creator.create_new(temp_ / "file");
    EXPECT_EQ(created.outcome, ExportFileCreator::Outcome::already_exists);
    EXPECT_EQ(read_file(temp_ / "file"), "contents");

    ASSERT_EQ(::symlink((temp_ / "nowhere").c_str(), (temp_ / "dangling").c_str()), 0);
    created = creator.create_new(temp_ / "dangling");  // never through a link
    EXPECT_EQ(created.outcome, ExportFileCreator::Outcome::already_exists);
    // Had the link been followed, the new file would have appeared at its target.
    EXPECT_EQ(examine_path(temp_ / "nowhere"), PathKind::missing);

    created = creator.create_new(temp_ / "missing/new.csv");
    EXPECT_EQ(created.outcome, ExportFileCreator::Outcome::failed);
    EXPECT_EQ(created.error_code, ENOENT);
}

TEST_F(FileSystem, ReservingAnExportSkipsExistingFilesAndLeavesThemAlone) {
    const std::string exports = temp_ / "folder";
    write_file(exports + "/ts-crafts-77-0.csv", "earlier export");
    write_file(exports + "/ts-crafts-77-1.csv", "another");
    SystemExportFileCreator creator;
    std::atomic<std::uint64_t> counter{0};

    // Counting starts at 0: the names ending in 77-0 and 77-1 are taken, so 77-2 is the first that
    // can be created.
    auto reserved = reserve_export_file(exports, "crafts", 77, counter, creator);
    ASSERT_TRUE(std::holds_alternative<std::string>(reserved));
    EXPECT_EQ(std::get<std::string>(reserved), exports + "/ts-crafts-77-2.csv");
    EXPECT_EQ(read_file(exports + "/ts-crafts-77-2.csv"), "");
    EXPECT_EQ(read_file(exports + "/ts-crafts-77-0.csv"), "earlier export");
    EXPECT_EQ(read_file(exports + "/ts-crafts-77-1.csv"), "another");

    // A missing folder must end the search with the system's error; only a name already taken is a
    // reason to try the next number.
    auto refused = reserve_export_file(temp_ / "missing", "crafts", 77, counter, creator);
    ASSERT_TRUE(std::holds_alternative<ReserveError>(refused));
    EXPECT_EQ(std::get<ReserveError>(refused).kind, ReserveError::Kind::system);
    EXPECT_EQ(std::get<ReserveError>(refused).error_code, ENOENT);
}

}  // namespace
}  // namespace tessarine

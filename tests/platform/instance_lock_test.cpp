#include "instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "ordinary_user.h"
#include "temp_folder.h"

namespace tessarine {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

const std::string kAlreadyRunning = "This copy of Tessarine is already running. Switch to its existing window.";
const std::string kCannotLock = "Cannot lock the portable folder. Use a writable folder: ";

// Reads up to `size` bytes, however the pipe splits them; fewer only at the end of the pipe.
std::string read_from(int fd, std::size_t size) {
    std::string bytes;
    char buffer[256];
    while (bytes.size() < size) {
        ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, size - bytes.size()));
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

class InstanceLockTest : public ::testing::Test {
protected:
    std::string lock_file() const { return temp_ / ".valmo.lock"; }

    TempFolder temp_;
};

TEST_F(InstanceLockTest, SecondLockOfTheSameFolderIsRefusedUntilTheFirstIsReleased) {
    std::optional<Result<InstanceLock>> first(acquire_instance_lock(temp_.path()));
    ASSERT_TRUE(first->ok()) << first->message();

    // Another open of the same file in this very process: flock locks belong to the open file.
    Result<InstanceLock> second = acquire_instance_lock(temp_.path());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.message(), kAlreadyRunning);

    first.reset();
    Result<InstanceLock> third = acquire_instance_lock(temp_.path());
    EXPECT_TRUE(third.ok()) << third.message();
}

TEST_F(InstanceLockTest, MovedLockKeepsHolding) {
    std::optional<InstanceLock> holder;
    {
        Result<InstanceLock> acquired = acquire_instance_lock(temp_.path());
        ASSERT_TRUE(acquired.ok()) << acquired.message();
        holder.emplace(std::move(acquired.value()));
        InstanceLock reassigned = std::move(*holder);
        *holder = std::move(reassigned);
    }  // the moved-from locks are gone here
    Result<InstanceLock> again = acquire_instance_lock(temp_.path());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.message(), kAlreadyRunning);

    holder.reset();
    EXPECT_TRUE(acquire_instance_lock(temp_.path()).ok());
}

TEST_F(InstanceLockTest, LockHeldByAnotherProcessIsRefused) {
    int locked[2];
    int release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here: this is a copy of a process that may run other threads.
        ::close(locked[0]);
        ::close(release[1]);
        int fd = ::open(lock_file().c_str(), O_RDWR | O_CREAT, 0644);
        char result = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'L' : 'E';
        (void)::write(locked[1], &result, 1);
        char ignored;
        (void)::read(release[0], &ignored, 1);  // until the test closes its end
        ::_exit(0);
    }
    ::close(locked[1]);
    ::close(release[0]);
    std::string child_result = read_from(locked[0], 1);
    ::close(locked[0]);
    EXPECT_EQ(child_result, "L");

    Result<InstanceLock> while_held = acquire_instance_lock(temp_.path());
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    ASSERT_FALSE(while_held.ok());
    EXPECT_EQ(while_held.message(), kAlreadyRunning);
    // The other copy has ended, and the system released its lock.
    Result<InstanceLock> after = acquire_instance_lock(temp_.path());
    EXPECT_TRUE(after.ok()) << after.message();
}

// Guards against a copy sent to "its existing window" while the copy before it, its window gone, still
// stops its engine: the new copy waits for that one to end and then takes the lock.
TEST_F(InstanceLockTest, CopyThatAnnouncedItsEndIsWaitedFor) {
    int locked[2];
    ASSERT_EQ(::pipe(locked), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here, as above; the mark is what announce_ending sets.
        ::close(locked[0]);
        int fd = ::open(lock_file().c_str(), O_RDWR | O_CREAT, 0644);
        struct flock mark {};
        mark.l_type = F_WRLCK;
        mark.l_whence = SEEK_SET;
        mark.l_len = 1;
        char result = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fcntl(fd, F_OFD_SETLK, &mark) == 0 ? 'L' : 'E';
        (void)::write(locked[1], &result, 1);
        timespec ending{.tv_sec = 0, .tv_nsec = 300'000'000};
        ::nanosleep(&ending, nullptr);
        ::_exit(0);
    }
    ::close(locked[1]);
    std::string child_result = read_from(locked[0], 1);
    ::close(locked[0]);
    ASSERT_EQ(child_result, "L");

    Result<InstanceLock> next = acquire_instance_lock(temp_.path());
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0) {
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(next.ok()) << next.message();
    EXPECT_EQ(ended, child) << "the lock was taken only once the ending copy had gone";
}

TEST_F(InstanceLockTest, LockFileIsNeverOpenedThroughALink) {
    const std::string target = temp_ / "elsewhere.lock";
    ASSERT_EQ(::symlink(target.c_str(), lock_file().c_str()), 0);
    Result<InstanceLock> lock = acquire_instance_lock(temp_.path());
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.message(), kCannotLock + "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(::access(target.c_str(), F_OK), -1) << "nothing created at the link's target";
}

TEST_F(InstanceLockTest, LeftoverLockFileIsHarmlessAndKeepsItsContent) {
    write_file(lock_file(), "left by an earlier run\n");
    {
        Result<InstanceLock> lock = acquire_instance_lock(temp_.path());
        ASSERT_TRUE(lock.ok()) << lock.message();
        EXPECT_EQ(read_file(lock_file()), "left by an earlier run\n");
    }
    EXPECT_EQ(read_file(lock_file()), "left by an earlier run\n");
}

TEST_F(InstanceLockTest, FolderThatCannotHoldTheLockFileIsReported) {
    write_file(temp_ / "plain-file", "");
    struct Case {
        std::string folder;
        std::string message;
    };
    const Case cases[] = {
        {temp_ / "plain-file", kCannotLock + "Not a directory (os error 20)"},
        {temp_ / "missing", kCannotLock + "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Result<InstanceLock> lock = acquire_instance_lock(c.folder);
        ASSERT_FALSE(lock.ok());
        EXPECT_EQ(lock.message(), c.message);
    }
}

TEST_F(InstanceLockTest, ReadOnlyFolderIsReported) {
    const std::string folder = temp_ / "read-only";
    ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // Folder permissions do not bind the superuser: then an ordinary user tries. That user may pass
    // through the temporary folder, not write to it.
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
    const std::string message = testing::as_ordinary_user([&folder] {
        Result<InstanceLock> lock = acquire_instance_lock(folder);
        return lock.ok() ? std::string("locked") : lock.message();
    });
    EXPECT_EQ(message, kCannotLock + "Permission denied (os error 13)");
    EXPECT_EQ(::access((folder + "/.valmo.lock").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace tessarine

// Where the single-instance guard lives: a directory only this user can write to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/single_instance.h"
#include "support/saved_environment.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder, and the three variables the guard's directory is chosen from, restored
// afterwards.
class LockDirectory : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/linksurvey-lockdir-XXXXXX";
        root_ = mkdtemp(pattern);
        saved_.UnsetAll();
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string Dir(const std::string& name, mode_t mode) {
        const std::string dir = root_ + "/" + name;
        mkdir(dir.c_str(), mode);
        chmod(dir.c_str(), mode);  // past the umask
        return dir;
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st.st_mode & 0777;
    }

    std::string root_;
    SavedEnvironment saved_{"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "HOME"};
};

TEST_F(LockDirectory, PrivateRuntimeDirectoryIsUsed) {
    const std::string runtime = Dir("run", 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HOME", root_.c_str(), 1);
    EXPECT_EQ(platform::UserLockDirectory(), runtime);
}

TEST_F(LockDirectory, WithoutRuntimeDirectoryTheStateDirectoryIsMadePrivate) {
    setenv("HOME", root_.c_str(), 1);
    const std::string expected = root_ + "/.local/state/linksurvey";
    EXPECT_EQ(platform::UserLockDirectory(), expected);
    for (const std::string& made : {root_ + "/.local", root_ + "/.local/state", expected})
        EXPECT_EQ(Mode(made), 0700u) << made;

    const std::string state = Dir("state", 0700);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    EXPECT_EQ(platform::UserLockDirectory(), state + "/linksurvey");
}

TEST_F(LockDirectory, SharedOrForeignPlacesAreNeverUsed) {
    setenv("HOME", root_.c_str(), 1);
    const std::string shared = Dir("shared", 01777);
    setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    EXPECT_EQ(platform::UserLockDirectory(), root_ + "/.local/state/linksurvey")
        << "a runtime directory that others may write to is passed over";

    const std::string target = Dir("elsewhere", 0700);
    const std::string state = Dir("linkstate", 0700);
    fs::create_directory_symlink(target, state + "/linksurvey");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    EXPECT_EQ(platform::UserLockDirectory(), "") << "a link could point anywhere";

    if (geteuid() != 0)
        return;  // only root can hand a directory to someone else
    const std::string foreign = Dir("foreign", 0700);
    const std::string planted = Dir("foreign/linksurvey", 0700);
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    setenv("XDG_STATE_HOME", foreign.c_str(), 1);
    EXPECT_EQ(platform::UserLockDirectory(), "");
    platform::SingleInstanceLock lock("Tool");
    EXPECT_EQ(lock.Path(), "");
    EXPECT_TRUE(lock.TryAcquire()) << "no guard to be had: the tool starts";
}

TEST_F(LockDirectory, SecondHolderInTheSameDirectoryIsRefused) {
    const std::string runtime = Dir("run", 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    platform::SingleInstanceLock first("Tool");
    platform::SingleInstanceLock second("Tool");
    EXPECT_EQ(first.Path(), runtime + "/Tool.lock");
    EXPECT_TRUE(first.TryAcquire());
    EXPECT_FALSE(second.TryAcquire());
}

}  // namespace

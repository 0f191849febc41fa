// scripts/setup while another program holds the package manager's lock, as the automatic upgrades of a
// freshly booted machine do: set-up names the holder and waits, then goes on to the package manager
// once the lock is released; held past set-up's bound, it stops and says so without running it. The
// package manager's commands are only printed (set-up's dry run) and the lock is a file of the test's
// own, held with flock as by a shell and with fcntl as by apt and dpkg.

#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

enum class LockKind { flock, fcntl };

// Holds an exclusive lock on a file until released or destroyed.
class HeldLock {
public:
    HeldLock(const std::filesystem::path& file, LockKind kind)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (kind == LockKind::flock) {
            locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
        } else {
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            locked_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &whole) == 0;
        }
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool locked() const { return locked_; }
    // Closing the file drops either kind of lock (set-up does not inherit it).
    void release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool locked_ = false;
};

class SetupScriptTest : public ::testing::TestWithParam<LockKind> {
protected:
    // Set-up with a package list naming one package this machine lacks, watching the test's lock file.
    std::unique_ptr<FixtureProcess> startSetup(const std::string& lockWait) {
        std::ofstream(folder / "packages.txt") << "# one package\nkv-setup-test-absent-package\n";
        ProcessOptions options;
        options.log = ProcessOptions::LogArgument::omit;
        options.errorOutput = ProcessOptions::ErrorOutput::capture;
        options.environment = {{"KV_SETUP_PACKAGES", (folder / "packages.txt").string()},
                               {"KV_SETUP_APT_LOCKS", lockFile.string() + ":" + (folder / "absent").string()},
                               {"KV_SETUP_LOCK_WAIT", lockWait},
                               {"KV_SETUP_DRY_RUN", "1"}};
        return std::make_unique<FixtureProcess>(sourceDir() / "scripts" / "setup", options);
    }

    static bool ended(FixtureProcess& setup) {
        return eventually([&] { return !setup.running(); }, 120s);
    }

    static bool says(const FixtureProcess& setup, const std::string& text) {
        return setup.errorOutput().find(text) != std::string::npos;
    }

    TempDir folder;
    const std::filesystem::path lockFile = folder / "lock-frontend";
};

TEST_P(SetupScriptTest, WaitsForTheHeldLockSayingWhoHoldsItThenGoesOn) {
    HeldLock lock(lockFile, GetParam());
    ASSERT_TRUE(lock.locked());
    auto setup = startSetup("900");
    ASSERT_TRUE(eventually([&] { return says(*setup, "waiting up to 900 s for the package manager"); }, 60s))
        << setup->errorOutput();
    EXPECT_TRUE(says(*setup, lockFile.string() + " is held by ")) << setup->errorOutput();
    EXPECT_TRUE(says(*setup, "(pid " + std::to_string(getpid()) + ")")) << setup->errorOutput();
    EXPECT_TRUE(setup->running()) << setup->errorOutput();
    EXPECT_FALSE(says(*setup, "apt-get")) << "the package manager ran under the lock:\n"
                                          << setup->errorOutput();

    lock.release();
    ASSERT_TRUE(ended(*setup)) << setup->errorOutput();
    const std::string output = setup->errorOutput();
    EXPECT_TRUE(WIFEXITED(*setup->exitStatus()) && WEXITSTATUS(*setup->exitStatus()) == 0) << output;
    const auto free = output.find("the package manager is free");
    const auto install = output.find("would run: apt-get install -y -q --no-install-recommends "
                                     "kv-setup-test-absent-package");
    ASSERT_NE(free, std::string::npos) << output;
    ASSERT_NE(install, std::string::npos) << output;
    EXPECT_LT(free, install) << output;
}

TEST_P(SetupScriptTest, StopsAtItsBoundWithoutRunningThePackageManager) {
    HeldLock lock(lockFile, GetParam());
    ASSERT_TRUE(lock.locked());
    auto setup = startSetup("1");
    ASSERT_TRUE(ended(*setup)) << setup->errorOutput();
    const std::string output = setup->errorOutput();
    EXPECT_TRUE(WIFEXITED(*setup->exitStatus()) && WEXITSTATUS(*setup->exitStatus()) != 0) << output;
    EXPECT_TRUE(says(*setup, "still uses the package manager after 1 s")) << output;
    EXPECT_FALSE(says(*setup, "apt-get")) << output;
}

INSTANTIATE_TEST_SUITE_P(LockKinds, SetupScriptTest, ::testing::Values(LockKind::flock, LockKind::fcntl),
                         [](const auto& info) { return info.param == LockKind::flock ? "flock" : "fcntl"; });

} // namespace
} // namespace kv::test

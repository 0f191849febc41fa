// The program's process from its first line: started many times over, it ends every time. Without a
// display it stops right after making its application object, the part of the start where its secret
// store's thread opens a D-Bus connection while the main thread registers GIO's types; the two could
// wait for each other in the type system for good (about one start in twelve on a busy machine).

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using kv::test::binaryDir;
using kv::test::TempDir;

// The environment of this test without a display, its folders in home.
std::vector<std::string> headlessEnvironment(const TempDir& home) {
    const auto replaced = [](const std::string& entry) {
        for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_CONFIG_HOME=",
                                 "XDG_DATA_HOME=", "XDG_CACHE_HOME="})
            if (entry.starts_with(name))
                return true;
        return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (!replaced(*entry))
            environment.emplace_back(*entry);
    environment.push_back("HOME=" + home.path().string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
    environment.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    return environment;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Starts the program and waits for its end; false when it is still running after the hang guard
// (then it is killed).
bool startEnds(std::vector<std::string> arguments, std::vector<std::string> environment) {
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    // The process's end is an event on its descriptor; the time is only a guard against a hang.
    const int ended = int(syscall(SYS_pidfd_open, pid, 0));
    pollfd descriptor{ended, POLLIN, 0};
    const bool done = poll(&descriptor, 1, 60'000) == 1;
    close(ended);
    if (!done)
        kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return done;
}

TEST(ProgramStart, EndsEveryTimeWhileItsSecretStoreConnectsDuringTheApplicationsMaking) {
    const TempDir home;
    const std::string program = (binaryDir() / "app" / "kevolta-main").string();
    constexpr int starts = 40;
    int hung = 0;
    for (int start = 0; start < starts; ++start)
        hung += startEnds({program, "--help"}, headlessEnvironment(home)) ? 0 : 1;
    EXPECT_EQ(hung, 0) << "of " << starts << " starts";
}

} // namespace

// A process killed while it writes loses no row it committed, and leaves a sound database.

#include "backend/store/Store.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace kv::backend {
namespace {

// Runs in the child: commits events one after another and reports each committed number on the pipe.
[[noreturn]] void writeUntilKilled(const std::filesystem::path& folder, int report) {
    auto store = Store::open(folder);
    if (!store)
        _exit(2);
    for (int number = 0;; ++number) {
        // A body of some size, so that the kill often lands inside a write.
        nlohmann::json body{{"number", number}, {"filler", std::string(2000, 'x')}};
        if (!(*store)->addEvent("crash", "session", "user", body))
            _exit(3);
        if (write(report, &number, sizeof number) != sizeof number)
            _exit(4);
    }
}

// The next number on the pipe; false at its end or when nothing comes for a long while.
bool readNumber(int fd, int& number) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 20000) != 1)
        return false;
    return read(fd, &number, sizeof number) == sizeof number;
}

TEST(StoreCrashTest, AKilledWriterLosesNoCommittedRow) {
    test::TempDir folder;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        writeUntilKilled(folder.path(), pipeEnds[1]);
    }
    close(pipeEnds[1]);
    std::set<int> committed;
    int number = 0;
    while (committed.size() < 200 && readNumber(pipeEnds[0], number))
        committed.insert(number);
    kill(child, SIGKILL);
    // Whatever the child reported before it died was committed as well.
    while (readNumber(pipeEnds[0], number))
        committed.insert(number);
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
    ASSERT_GE(committed.size(), 200u);

    auto store = Store::open(folder.path());
    ASSERT_TRUE(store) << store.error().message;
    auto events = (*store)->events("crash", "session");
    ASSERT_TRUE(events);
    std::set<int> found;
    for (const auto& event : *events)
        found.insert(event.body.value("number", -1));
    for (int wanted : committed)
        EXPECT_TRUE(found.contains(wanted)) << "row " << wanted << " was committed and is gone";
    store->reset();

    auto database = SqliteDatabase::open(folder / Store::databaseFileName);
    ASSERT_TRUE(database);
    auto check = database->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && check->step().value_or(false));
    EXPECT_EQ(check->text(0), "ok");
}

} // namespace
} // namespace kv::backend

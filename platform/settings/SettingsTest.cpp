#include "platform/settings/Settings.h"

#include "platform/core/MainActor.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Settings, ValuesPersistAcrossInstancesWithTypedReads) {
    test::TempDir dir;
    auto path = dir / "config" / "settings.json";
    {
        Settings settings(path);
        EXPECT_TRUE(settings.set("showDebug", true));
        EXPECT_TRUE(settings.set("maxParallelism", 3));
        EXPECT_TRUE(settings.set("name", "kevo"));
    }
    Settings reopened(path);
    EXPECT_EQ(reopened.boolean("showDebug"), true);
    EXPECT_EQ(reopened.integer("maxParallelism"), 3);
    EXPECT_EQ(reopened.string("name"), "kevo");
    // A value of another type reads as absent rather than converted.
    EXPECT_FALSE(reopened.string("maxParallelism"));
    EXPECT_FALSE(reopened.boolean("missing"));
    EXPECT_TRUE(reopened.remove("name"));
    EXPECT_TRUE(reopened.flush());
    EXPECT_FALSE(Settings(path).string("name"));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

// A file that is not JSON, or whose value nests without end (every later save and copy of it would
// recurse until the stack ran out), is set aside whole and the store starts empty.
TEST(Settings, UnreadableFileIsSetAsideNotOverwritten) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"not JSON", "{ this is not json"},
        {"a value nested 10^5 deep", "{\"app.deep\": " + deep + ", \"name\": \"kept aside\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto path = dir / "settings.json";
        std::ofstream(path) << c.content;
        Settings settings(path);
        ASSERT_TRUE(settings.setAsidePath());
        EXPECT_EQ(readFile(*settings.setAsidePath()), c.content);
        EXPECT_FALSE(settings.value("name"));
        EXPECT_TRUE(settings.set("fresh", 1));
        EXPECT_TRUE(settings.flush());
        EXPECT_EQ(readFile(*settings.setAsidePath()), c.content);
        EXPECT_EQ(Settings(path).integer("fresh"), 1);
    }
}

// Two unreadable files within one second keep a set-aside file each.
TEST(Settings, EverySetAsideFileKeepsItsOwnName) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    std::ofstream(path) << "first broken";
    auto first = Settings(path).setAsidePath();
    std::ofstream(path) << "second broken";
    auto second = Settings(path).setAsidePath();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(readFile(*first), "first broken");
    EXPECT_EQ(readFile(*second), "second broken");
}

// Text that is not UTF-8 is repaired when it is set, so it never poisons later saves; numbers
// outside the signed 64-bit range read as absent instead of wrapping.
TEST(Settings, InvalidTextAndOutOfRangeNumbers) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    Settings settings(path);
    EXPECT_TRUE(settings.set("name", std::string("ab\xff\xfe") + "c"));
    EXPECT_TRUE(settings.set(std::string("key\xc3"), nlohmann::json::array({std::string("x\x80")})));
    EXPECT_TRUE(settings.set("after", 1));
    EXPECT_EQ(settings.string("name"), "ab\uFFFD\uFFFDc");
    EXPECT_TRUE(settings.flush());
    Settings reopened(path);
    EXPECT_EQ(reopened.string("name"), "ab\uFFFD\uFFFDc");
    EXPECT_EQ(reopened.integer("after"), 1);
    EXPECT_EQ(reopened.value("key\uFFFD"), nlohmann::json::array({"x\uFFFD"}));

    EXPECT_TRUE(settings.set("huge", std::numeric_limits<uint64_t>::max()));
    EXPECT_TRUE(settings.set("largest", std::numeric_limits<int64_t>::max()));
    EXPECT_TRUE(settings.set("negative", -5));
    EXPECT_FALSE(settings.integer("huge"));
    EXPECT_EQ(settings.integer("largest"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(settings.integer("negative"), -5);
}

// Two processes writing one file keep each other's keys, and a reader sees what another saved.
TEST(Settings, ProcessesSharingTheFileKeepEachOthersChanges) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    constexpr int kKeys = 200;
    auto writeKeys = [&](const std::string& prefix) {
        Settings settings(path);
        bool all = true;
        for (int i = 0; i < kKeys; ++i)
            all = settings.set(prefix + std::to_string(i), i) && all;
        return all;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(writeKeys("child") ? 0 : 1);
    EXPECT_TRUE(writeKeys("parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Settings reader(path);
    EXPECT_EQ(reader.value("child0"), 0);
    auto stored = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(stored.size(), std::size_t(2 * kKeys));
    Settings other(path);
    EXPECT_TRUE(other.set("late", "from another writer"));
    EXPECT_TRUE(other.flush());
    EXPECT_EQ(reader.string("late"), "from another writer");
}

TEST(Settings, NonObjectJsonCountsAsUnreadable) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    std::ofstream(path) << "[1, 2, 3]";
    Settings settings(path);
    EXPECT_TRUE(settings.setAsidePath());
}

// A store whose queued saves never come due by themselves: only flush() and destruction write.
constexpr Settings::Options kSaveOnlyWhenAsked{std::chrono::hours(1)};

TEST(Settings, ABurstOfChangesIsSavedOnce) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    {
        Settings settings(path, kSaveOnlyWhenAsked);
        for (int i = 0; i < 1000; ++i)
            settings.set("counter", i);
        settings.set("gone", true);
        settings.remove("gone");
        EXPECT_EQ(settings.saveCount(), 0u);
        EXPECT_EQ(settings.integer("counter"), 999); // memory has it before the file does
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(settings.flush());
        EXPECT_EQ(settings.saveCount(), 1u);
        EXPECT_TRUE(settings.flush()); // nothing pending: no second write
        EXPECT_EQ(settings.saveCount(), 1u);
        settings.set("last", "before exit");
    } // destruction saves what is pending
    auto stored = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(stored, (nlohmann::json{{"counter", 999}, {"last", "before exit"}}));
}

// The save is made off the caller's thread without being asked for.
TEST(Settings, AQueuedSaveGoesOutByItself) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    Settings settings(path, Settings::Options{std::chrono::milliseconds(1)});
    settings.set("planner", "gpt-4o");
    ASSERT_TRUE(test::eventually([&] { return settings.saveCount() == 1; }));
    EXPECT_EQ(Settings(path).string("planner"), "gpt-4o");
}

// Coalesced saves still apply only this store's own changes to what another store saved meanwhile,
// and a value set again to what memory already holds still wins over another store's newer save.
TEST(Settings, CoalescedSavesKeepAnotherWritersKeys) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    Settings first(path, kSaveOnlyWhenAsked);
    Settings second(path, kSaveOnlyWhenAsked);
    first.set("shared", 1);
    first.set("mine", "first");
    ASSERT_TRUE(first.flush());
    second.set("shared", 2);
    second.set("theirs", "second");
    ASSERT_TRUE(second.flush());
    first.set("shared", 1); // equal to first's memory, newer than second's save
    ASSERT_TRUE(first.flush());
    auto stored = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(stored, (nlohmann::json{{"shared", 1}, {"mine", "first"}, {"theirs", "second"}}));
}

// A reader learns of another store's save at its next read, through the count of saves they share,
// without looking at the file; an edit made by other means is seen once the reader looks again.
TEST(Settings, AReaderSeesAnotherStoresSaveAtOnceAndAHandEditOnItsNextLook) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    Settings reader(path, Settings::Options{std::chrono::hours(1), std::chrono::hours(1)});
    EXPECT_FALSE(reader.value("shared"));
    {
        Settings writer(path, kSaveOnlyWhenAsked);
        writer.set("shared", "saved by another store");
    }
    EXPECT_EQ(reader.string("shared"), "saved by another store");

    std::ofstream(path) << R"({"shared": "edited by hand"})";
    EXPECT_EQ(reader.string("shared"), "saved by another store"); // not looked at yet
    Settings looksEveryTime(path, Settings::Options{std::chrono::hours(1), std::chrono::milliseconds(0)});
    std::ofstream(path) << R"({"shared": "edited again"})";
    EXPECT_EQ(looksEveryTime.string("shared"), "edited again");
}

// A file broken by someone else while changes wait is set aside at the save, not overwritten.
TEST(Settings, AFileBrokenBeforeTheSaveIsSetAsideNotOverwritten) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    Settings settings(path, kSaveOnlyWhenAsked);
    settings.set("kept", true);
    ASSERT_TRUE(settings.flush());
    settings.set("after", 2);
    std::ofstream(path) << "{ broken";
    ASSERT_TRUE(settings.flush());
    ASSERT_TRUE(settings.setAsidePath());
    EXPECT_EQ(readFile(*settings.setAsidePath()), "{ broken");
    EXPECT_EQ(nlohmann::json::parse(readFile(path)), (nlohmann::json{{"after", 2}}));
}

// A writer killed in the middle of writing its save leaves the previous file whole. The child's
// temporary file is made a FIFO beforehand, so its write blocks half-way until this test reads
// some of it, and the kill lands inside the write for certain.
TEST(Settings, AWriterKilledMidSaveLeavesAParseableFile) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    {
        Settings settings(path, kSaveOnlyWhenAsked);
        settings.set("before", "kept");
    }
    auto temporaryOf = [&](pid_t pid) {
        fs::path temp = path;
        temp += ".tmp-" + std::to_string(pid);
        return temp;
    };
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        if (::mkfifo(temporaryOf(::getpid()).c_str(), 0600) != 0 || ::write(ready[1], "r", 1) != 1)
            ::_exit(2);
        Settings settings(path, kSaveOnlyWhenAsked);
        settings.set("before", "replaced");
        settings.set("big", std::string(1 << 20, 'x'));
        settings.flush(); // blocks in the write
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const int fifo = ::open(temporaryOf(child).c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    char partial[4096];
    ASSERT_GT(::read(fifo, partial, sizeof partial), 0); // the save is under way
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fifo);
    EXPECT_TRUE(WIFSIGNALED(status));

    const auto stored = nlohmann::json::parse(readFile(path), nullptr, false);
    EXPECT_EQ(stored, (nlohmann::json{{"before", "kept"}}));
    std::filesystem::remove(temporaryOf(child));
    Settings after(path);
    EXPECT_EQ(after.string("before"), "kept");
    EXPECT_FALSE(after.setAsidePath());
    // The lock the killed writer held went with it.
    after.set("next", 1);
    EXPECT_TRUE(after.flush());
}

// Runs the default main context until done() holds (false if it never does).
template <class F> bool runMainUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE) ||
            (std::this_thread::sleep_for(std::chrono::milliseconds(1)), true);
    return done();
}

TEST(Settings, ObserversHearChangesOfTheirKeyOnTheMainThread) {
    MainActor::adoptCurrentThread();
    test::TempDir dir;
    auto path = dir / "settings.json";
    Settings settings(path, kSaveOnlyWhenAsked);
    std::vector<std::string> heard;
    std::thread::id heardOn;
    auto observation = settings.observe("mode", [&](const std::optional<nlohmann::json>& value) {
        heardOn = std::this_thread::get_id();
        heard.push_back(value ? value->dump() : "removed");
    });
    auto unrelated = settings.observe("other", [&](const auto&) { heard.push_back("other"); });
    settings.set("mode", "a");
    settings.set("mode", "a");  // unchanged: not announced
    EXPECT_TRUE(heard.empty()); // delivered from the main loop, not inside set()
    std::thread worker([&] {
        settings.set("mode", "b");
        settings.remove("mode");
    });
    worker.join();
    ASSERT_TRUE(runMainUntil([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"\"a\"", "\"b\"", "removed"}));
    EXPECT_EQ(heardOn, std::this_thread::get_id());

    // Another store's save is announced once this store reads the file again.
    ASSERT_TRUE(settings.flush());
    {
        Settings other(path, kSaveOnlyWhenAsked);
        other.set("mode", "from another process");
    }
    EXPECT_EQ(settings.string("mode"), "from another process");
    ASSERT_TRUE(runMainUntil([&] { return heard.size() == 4; }));
    EXPECT_EQ(heard.back(), "\"from another process\"");

    // A reset observation hears nothing more, even of a change already queued.
    settings.set("mode", "c");
    observation.reset();
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(heard.size(), 4u);
}

} // namespace
} // namespace kv::platform

/*
 * Runs the store against real files: migration, refusal of databases it cannot use, state kept
 * across a reopen, runs that become saved actions, size limits, annotation names and the ranking
 * of knowledge by shared words. The store tests each work in a temporary folder of their own,
 * writing through some methods of Store and reading back through others. Some go round it with a
 * SqliteDatabase on the same file, to prepare another schema version or to see what a row really
 * holds. Where a test is about reopening, the earlier handle is closed first by a scope or a
 * reset.
 */
#include "backend/store/Store.h"

#include "backend/store/KnowledgeRanking.h"
#include "backend/store/Schema.h"
#include "backend/store/testing/DamagedDatabase.h"
#include "platform/core/Base64.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace kv::backend {
namespace {

// A failed open is recorded with EXPECT because the ASSERT macros return void and cannot be used
// in a function that returns a value. The caller then gets null, so each test asserts the pointer
// before using it.
std::unique_ptr<Store> openStore(const std::filesystem::path& folder) {
    auto store = Store::open(folder);
    EXPECT_TRUE(store) << (store ? "" : store.error().message);
    return store ? std::move(*store) : nullptr;
}

// A JPEG's signature followed by filler: enough for the store to treat it as an image.
std::string storeJpegBase64() {
    std::vector<uint8_t> bytes{0xFF, 0xD8, 0xFF, 0xE0};
    // The filler runs from 0 to 255, wraps, and goes on to 43. With the signature that makes 304
    // bytes, or 408 base64 characters.
    for (int i = 0; i < 300; ++i)
        bytes.push_back(uint8_t(i));
    return platform::base64Encode(bytes);
}

TEST(StoreTest, MigratesADatabaseOfAnOlderVersion) {
    test::TempDir folder;
    {
        auto database = SqliteDatabase::open(folder / Store::databaseFileName);
        ASSERT_TRUE(database);
        // Stops at version 1, so that the store itself has to bring a database with a user in it
        // up to date. The end of this scope closes the statement and the connection before the
        // store opens the file.
        ASSERT_TRUE(migrate(*database, 1));
        ASSERT_EQ(schemaVersion(*database).value_or(-1), 1);
        auto insert = database->prepare("INSERT INTO users (id, email, updated_at) VALUES (?1, ?2, ?3)");
        ASSERT_TRUE(insert);
        ASSERT_TRUE(insert->bindAll("ada", "ada@example.org", int64_t(1)).run());
    }
    auto store = openStore(folder.path());
    ASSERT_TRUE(store);
    auto user = store->userProfile("ada");
    ASSERT_TRUE(user && *user);
    EXPECT_EQ((*user)->email, "ada@example.org");
    // The row was inserted without a state, so this value comes from a default and not from the
    // test's data.
    EXPECT_EQ((*user)->state, "active");
    // The tables of the later version are there.
    ASSERT_TRUE(store->putExample("RAG_examples", "Press Go", "click(\"Go\");"));
    auto examples = store->examples("RAG_examples", 10, 1u << 20);
    ASSERT_TRUE(examples);
    ASSERT_EQ(examples->size(), 1u);
    EXPECT_EQ((*examples)[0].code, "click(\"Go\");");
    // Closes the store so that a fresh connection reads the version from the file, which shows
    // that the migration was saved.
    store.reset();
    auto database = SqliteDatabase::open(folder / Store::databaseFileName);
    ASSERT_TRUE(database);
    EXPECT_EQ(schemaVersion(*database).value_or(-1), latestSchemaVersion());
}

TEST(StoreTest, RefusesADatabaseOfANewerVersion) {
    test::TempDir folder;
    {
        auto database = SqliteDatabase::open(folder / Store::databaseFileName);
        ASSERT_TRUE(database);
        // One above the newest version this build knows: the smallest number that has to be
        // refused. Nothing else is changed, so the refusal rests on the version alone.
        const std::string newer = "PRAGMA user_version = " + std::to_string(latestSchemaVersion() + 1);
        ASSERT_TRUE(database->execute(newer.c_str()));
    }
    auto store = Store::open(folder.path());
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().message.find("newer"), std::string::npos) << store.error().message;
}

// Marks a file so that not even root may write it (the immutable flag; as another user, its mode is
// enough), until the object goes.
class Unwritable {
public:
    // The mode is set first because an immutable file refuses a chmod, even from root. The
    // destructor undoes the two steps in the opposite order for the same reason.
    explicit Unwritable(const std::filesystem::path& file) : file_(file) {
        ::chmod(file.c_str(), 0400);
        setImmutable(true);
    }
    ~Unwritable() {
        setImmutable(false);
        ::chmod(file_.c_str(), 0600);
    }

private:
    void setImmutable(bool on) {
        // Read access is enough for both flag calls, and it is all that mode 0400 leaves the
        // owner.
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        // The current flags are read first so that only the immutable bit changes. Setting that
        // bit takes a privilege an ordinary user lacks; the failure is ignored, since the mode
        // already stops such a user from writing.
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    std::filesystem::path file_;
};

// A database damaged inside (the header and first page whole, so that it opens), or one that can only be
// read, is refused at the start with its name and what is wrong: otherwise every write touching it
// would fail later, one by one, without a word.
TEST(StoreTest, ADamagedOrReadOnlyDatabaseIsRefusedWithItsName) {
    struct Case {
        const char* name;
        bool readOnly;
        const char* said;
    };
    const Case cases[] = {
        {"damaged mid-file", false, "is damaged"},
        {"read-only", true, "can only be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const auto file = folder / Store::databaseFileName;
        // Declared after the folder, so that it is destroyed before it in each round: an immutable
        // file cannot be deleted. It stays empty in the damaged case.
        std::optional<Unwritable> unwritable;
        if (c.readOnly) {
            // Creates a sound database, which the temporary store closes again at the end of this
            // check, before the file is locked. The next open then fails over write access and not
            // over a missing file.
            ASSERT_TRUE(openStore(folder.path()));
            unwritable.emplace(file);
        } else {
            auto damaged = testing::makeDamagedDatabase(folder.path());
            ASSERT_TRUE(damaged) << damaged.error();
        }
        auto store = Store::open(folder.path());
        ASSERT_FALSE(store);
        EXPECT_NE(store.error().message.find(file.string()), std::string::npos) << store.error().message;
        EXPECT_NE(store.error().message.find(c.said), std::string::npos) << store.error().message;
    }
}

TEST(StoreTest, StateSurvivesAReopen) {
    test::TempDir folder;
    const std::string image = storeJpegBase64();
    {
        auto store = openStore(folder.path());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->putUserProfile({"ada", "Ada", "ada@example.org", std::nullopt, true, "active"}));
        ASSERT_TRUE(
            store->recordPlannedRun({"session-1", "ada", "Press Go", "click(\"Go\");", "S0_planner"}));
        ASSERT_EQ(store->completeRun("session-1", "success", -1, RunOutcome::succeeded).value_or(false),
                  true);
        ASSERT_TRUE(store->addKnowledge({.userId = "ada", .userKnowledge = "The Go button is blue"}));
        nlohmann::json event{
            {"session_id", "session-1"},
            {"system2_data", {{"states", {{"step", {{"image", "data:image/jpeg;base64," + image}}}}}}}};
        ASSERT_TRUE(store->addEvent("system2_event", "session-1", "ada", event));
    }
    // The first store is gone by now, so whatever this one returns was read from disk.
    auto store = openStore(folder.path());
    ASSERT_TRUE(store);
    auto user = store->userProfile("ada");
    ASSERT_TRUE(user && *user);
    EXPECT_EQ((*user)->displayName, "Ada");
    EXPECT_EQ((*user)->ageConfirmed, true);
    auto actions = store->savedActions("ada", std::nullopt, 10);
    ASSERT_TRUE(actions);
    ASSERT_EQ(actions->size(), 1u);
    EXPECT_EQ((*actions)[0].code, "click(\"Go\");");
    EXPECT_EQ(store->knowledgeFor("ada", "press the go button", 5),
              std::vector<std::string>{"The Go button is blue"});
    auto events = store->events("system2_event", "session-1");
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    // The reader gets back the same data URL that was written, although the row holds only a
    // reference to it.
    EXPECT_EQ((*events)[0].body["system2_data"]["states"]["step"]["image"],
              "data:image/jpeg;base64," + image);

    // The row names the image file; the bytes live beside the database.
    auto database = SqliteDatabase::open(folder / Store::databaseFileName);
    ASSERT_TRUE(database);
    auto body = database->prepare("SELECT body FROM events");
    ASSERT_TRUE(body && body->step().value_or(false));
    const std::string stored = body->text(0);
    // The first 40 base64 characters encode the first 30 bytes of the image; finding them here
    // would mean the picture was left in the JSON.
    EXPECT_EQ(stored.find(image.substr(0, 40)), std::string::npos) << stored;
    // In the row, the data URL string has become an object whose image_file names the file.
    const auto reference = nlohmann::json::parse(stored)["system2_data"]["states"]["step"]["image"];
    const std::string name = reference.value("image_file", "");
    EXPECT_TRUE(isImageFileName(name)) << stored;
    EXPECT_TRUE(name.ends_with(".jpeg"));
    EXPECT_TRUE(std::filesystem::exists(folder / Store::imageFolderName / name));
}

TEST(StoreTest, SavedActionsFollowRunsAndReplays) {
    test::TempDir folder;
    auto store = openStore(folder.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(
        store->recordPlannedRun({"failed-run", "ada", "Press Stop", "click(\"Stop\");", "S0_planner"}));
    // The fallback given to value_or is the opposite of the expected answer, so an error fails the
    // check just as a wrong answer does. A session id that was never recorded, as in the next
    // check, is a plain false and not an error.
    EXPECT_EQ(store->completeRun("failed-run", "failure", 0, RunOutcome::other).value_or(true), false);
    EXPECT_EQ(store->completeRun("unknown-run", "success", -1, RunOutcome::succeeded).value_or(true), false);
    ASSERT_TRUE(store->recordPlannedRun({"run", "ada", "Press Go", "click(\"Go\");", "S1_planner"}));
    EXPECT_EQ(store->completeRun("run", "success", -1, RunOutcome::succeeded).value_or(false), true);

    auto actions = store->savedActions("ada", std::nullopt, 10);
    ASSERT_TRUE(actions);
    ASSERT_EQ(actions->size(), 1u);
    const auto saved = (*actions)[0];
    EXPECT_EQ(saved.id, "run");
    EXPECT_EQ(saved.agentType, "S1_planner");
    EXPECT_TRUE(store->savedActions("grace", std::nullopt, 10)->empty());
    // The time bound is exclusive: an action updated exactly at the given time is left out.
    EXPECT_TRUE(store->savedActions("ada", saved.updatedAt, 10)->empty());

    EXPECT_EQ(store->recordReplay({"run", "ada", true, std::nullopt}).value_or(false), true);
    // The first report makes 1 replay and 1 success; this one makes it 2 and 1 and sets the rating
    // to 1. The third names a user who does not own the action, so it returns false and the total
    // stays at 2.
    EXPECT_EQ(store->recordReplay({"run", "ada", false, 1}).value_or(false), true);
    EXPECT_EQ(store->recordReplay({"run", "grace", true, std::nullopt}).value_or(true), false);
    // The element is copied, because the result that holds it is destroyed at the end of this
    // statement.
    const auto replayed = store->savedActions("ada", std::nullopt, 10)->at(0);
    EXPECT_EQ(replayed.replayTotal, 2);
    EXPECT_EQ(replayed.replaySuccess, 1);
    EXPECT_EQ(replayed.rating, 1);
}

TEST(StoreTest, ARunLargerThanARouteCanNeedIsNotKept) {
    test::TempDir folder;
    auto store = openStore(folder.path());
    ASSERT_TRUE(store);
    // The limits are inclusive: 8192 bytes of message, 262144 of code and 256 of a name are kept.
    // Each case below goes one byte over in a single field, so a refusal points to that field's
    // check.
    const std::string longest(Store::maxRunMessageBytes, 'm');
    const std::string longestCode(Store::maxRunCodeBytes, 'c');
    const std::string longestName(Store::maxRunNameBytes, 'n');
    ASSERT_TRUE(store->recordPlannedRun({"fits", "ada", longest, longestCode, longestName}));
    const struct {
        const char* name;
        PlannedRun run;
    } cases[] = {
        {"message", {"big-message", "ada", longest + "m", "click(\"Go\");", "S0_planner"}},
        {"program", {"big-program", "ada", "Press Go", longestCode + "c", "S0_planner"}},
        {"session", {longestName + "n", "ada", "Press Go", "click(\"Go\");", "S0_planner"}},
        {"user", {"big-user", longestName + "n", "Press Go", "click(\"Go\");", "S0_planner"}},
        {"agent", {"big-agent", "ada", "Press Go", "click(\"Go\");", longestName + "n"}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(store->recordPlannedRun(c.run)) << c.name;
        // Completing the refused run as a success finds nothing to save, which shows that the
        // refusal left no record behind.
        EXPECT_EQ(store->completeRun(c.run.sessionId, "success", -1, RunOutcome::succeeded).value_or(true),
                  false)
            << c.name;
    }
    EXPECT_EQ(store->completeRun("fits", "success", -1, RunOutcome::succeeded).value_or(false), true);
    const auto kept = store->recentSavedActions(10);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->at(0).message.size(), Store::maxRunMessageBytes);
}

TEST(StoreTest, AnnotationDocumentsGetNamesOfTheirOwn) {
    test::TempDir folder;
    auto store = openStore(folder.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->createAnnotationDoc("s").value_or(""), "s");
    EXPECT_EQ(store->createAnnotationDoc("s").value_or(""), "s_2");
    // The suffix is added to the id as given, and no number is parsed out of it. The second
    // document of "s" already took "s_2", so a session of that name starts at "s_2_2" and not at
    // "s_3".
    EXPECT_EQ(store->createAnnotationDoc("s_2").value_or(""), "s_2_2");
    EXPECT_EQ(
        store->addAnnotationUpload("s_2", nlohmann::json::array(), nlohmann::json::array()).value_or(false),
        true);
    // An upload does not create its document: "t" was never made, so the answer is false.
    EXPECT_EQ(
        store->addAnnotationUpload("t", nlohmann::json::array(), nlohmann::json::array()).value_or(true),
        false);
}

TEST(KnowledgeRankingTest, RanksBySharedWords) {
    const std::vector<KnowledgeText> entries = {
        {"Use the blue Submit button", "fill the form"},
        {"Weather is on the second tab", "check the weather"},
        {"Forms need a name", "contact page"},
        {"x", "unrelated"},
    };
    struct Case {
        const char* task;
        std::size_t limit;
        std::vector<std::string> expected;
    };
    // In the first case the first entry shares "Submit", "the" and "form" with the task, the
    // second only "on" and "the"; that it is expected at all shows that such common words count.
    // The third is left out because "Forms" is not "form". In the second case the limit of 1 drops
    // the first entry, which shares only "the".
    const Case cases[] = {
        {"Press Submit on the form", 5, {"Use the blue Submit button", "Weather is on the second tab"}},
        {"What is the weather", 1, {"Weather is on the second tab"}},
        {"name forms", 5, {"Forms need a name"}},
        {"nothing matches", 5, {}},
        {"", 5, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rankKnowledge(c.task, entries, c.limit), c.expected) << c.task;
}

} // namespace
} // namespace kv::backend

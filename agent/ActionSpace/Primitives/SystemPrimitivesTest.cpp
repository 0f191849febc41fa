/*
 * Drives the system primitives with a fake clipboard, a fake clock and a result folder inside a
 * temporary directory, so waits take no real time and file effects can be read back from disk.
 * SystemEnv bundles these for one scenario, and its run() calls a wrapper the way a script would
 * and unwraps the outcome. Message lists are often compared whole, so a reworded, added or
 * reordered message in the primitives shows up here. The last tests cover the log line and the
 * chain that tries several ways to open an app.
 */
#include "agent/ActionSpace/Primitives/SystemPrimitives.h"

#include "agent/ActionSpace/Agent.h"
#include "agent/ActionSpace/Primitives/OpenAppChain.h"
#include "agent/ActionSpace/Primitives/PrintLog.h"
#include "agent/ActionSpace/Primitives/tests/TestController.h"
#include "platform/clipboard/fake/FakeClipboard.h"
#include "platform/core/fake/FakeClock.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

namespace kv::agent {
namespace {

namespace fs = std::filesystem;
using test::outcomeOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads the raw bytes; a file that cannot be opened gives "".
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is in the file when the
// function returns.
void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// One isolated world per scenario. env points at the clock member, so a SystemEnv has to stay
// where it was built and must not be copied.
struct SystemEnv {
    kv::test::TempDir home;
    platform::FakeClock clock;
    std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
    PrimitiveEnvironment env;
    // Only a path: the constructor does not create the folder, so a test that needs it beforehand
    // makes it itself, and the others check that writing creates it.
    fs::path folder = home / "caches" / "com.kevolta.KevoltaNote" / "KevoltaActionResult";

    SystemEnv() {
        env.clock = &clock;
        env.clipboard = clipboard;
        env.resultFolder = folder;
    }
    std::shared_ptr<OutcomeV2> run(std::optional<Value> (*primitive)(const Dictionary&,
                                                                     const PrimitiveEnvironment&),
                                   const Dictionary& args) {
        return outcomeOf(primitive(args, env));
    }
    // Adds up the slices the fake clock recorded, so a 500 ms wait shows as 500 ms however it was
    // divided.
    std::chrono::milliseconds slept() const {
        auto sleeps = clock.sleeps();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::accumulate(sleeps.begin(), sleeps.end(), platform::Clock::Duration{}));
    }
};

// MARK: Clipboard

TEST(ClipboardPrimitivesTest, CopyShowsAtMostAHundredCharactersButCopiesAll) {
    SystemEnv e;
    std::string text(150, 'x');
    auto outcome = e.run(copyToClipboardPrimitive, {{"text", Value(text)}});
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    // 150 characters are cut to 100 in the message, while the clipboard checks below expect all
    // 150.
    EXPECT_THAT(outcome->messages(),
                ElementsAre("Copied " + std::string(100, 'x') + "...(truncated) to clipboard."));
    EXPECT_EQ(*e.clipboard->text(), text);
    // The reader takes no arguments, so an unexpected one neither fails nor adds a note.
    EXPECT_EQ(*getFromClipboardPrimitive({{"ignored", Value(1)}}, e.env)->string(), text);
}

// 101 characters of two bytes make 202 bytes. The limit counts characters: a cut at 100 bytes
// would show only 50 of them, and a cut at an odd byte would break one in half.
TEST(ClipboardPrimitivesTest, TruncationNeverSplitsACharacter) {
    SystemEnv e;
    std::string text;
    for (int i = 0; i < 101; ++i)
        text += "é"; // two bytes each
    auto outcome = e.run(copyToClipboardPrimitive, {{"text", Value(text)}});
    std::string shown;
    for (int i = 0; i < 100; ++i)
        shown += "é";
    EXPECT_THAT(outcome->messages(), ElementsAre("Copied " + shown + "...(truncated) to clipboard."));
}

TEST(ClipboardPrimitivesTest, FailuresAreNotReportedAsSuccess) {
    SystemEnv e;
    // Without a clipboard, copying must report a failure, while reading gives an empty text.
    e.env.clipboard = nullptr;
    auto outcome = e.run(copyToClipboardPrimitive, {{"text", Value("a")}});
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_EQ(*getFromClipboardPrimitive({}, e.env)->string(), "");
    SystemEnv empty;
    EXPECT_EQ(*getFromClipboardPrimitive({}, empty.env)->string(), "")
        << "nothing on the clipboard reads as \"\"";
}

// MARK: Wait

TEST(WaitPrimitiveTest, WaitsOnTheClock) {
    // One call and what it must leave behind. messages is the complete list in order, and a slept
    // of zero shows that the call was refused before any sleep.
    struct Case {
        const char* name;
        Dictionary args;
        OutcomeType result;
        std::vector<std::string> messages;
        std::chrono::milliseconds slept;
    };
    using std::chrono::milliseconds;
    // The cases cover both units, the order of the two count arguments, counts below one, wrong
    // types, unknown units and the upper limit. The last one, 2^62 ms, would overflow if it
    // reached the clock arithmetic.
    const std::vector<Case> cases = {
        {"500 ms",
         {{"waitTime", Value(500)}, {"unit", Value("ms")}},
         OutcomeType::success,
         {"completed wait for 500 ms"},
         milliseconds(500)},
        {"unlabelled 3",
         {{"", Value(3)}},
         OutcomeType::success,
         {"completed wait for 3 s"},
         milliseconds(3000)},
        {"waitTime wins over unlabelled",
         {{"waitTime", Value(1)}, {"", Value(9)}},
         OutcomeType::success,
         {"completed wait for 1 s"},
         milliseconds(1000)},
        {"zero", {{"waitTime", Value(0)}}, OutcomeType::failure, {"Invalid wait time: 0 s"}, milliseconds(0)},
        {"negative",
         {{"waitTime", Value(-5)}},
         OutcomeType::failure,
         {"Invalid wait time: -5 s"},
         milliseconds(0)},
        {"not an integer",
         {{"waitTime", Value(2.5)}},
         OutcomeType::failure,
         {"argument {waitTime} is Double, not Int; it counts as missing", "Invalid wait time: 0 s"},
         milliseconds(0)},
        {"unit min",
         {{"waitTime", Value(2)}, {"unit", Value("min")}},
         OutcomeType::failure,
         {"unsupported unit: min"},
         milliseconds(0)},
        {"unit in capitals",
         {{"waitTime", Value(2)}, {"unit", Value("MS")}},
         OutcomeType::failure,
         {"unsupported unit: MS"},
         milliseconds(0)},
        {"longer than a day",
         {{"waitTime", Value(86401)}},
         OutcomeType::failure,
         {"Invalid wait time: 86401 s is longer than the longest wait of 86400 s"},
         milliseconds(0)},
        {"huge milliseconds",
         {{"waitTime", Value(int64_t(1) << 62)}, {"unit", Value("ms")}},
         OutcomeType::failure,
         {"Invalid wait time: 4611686018427387904 ms is longer than the longest wait of 86400 s"},
         milliseconds(0)},
    };
    for (const auto& c : cases) {
        // A fresh environment per case, so the recorded sleeps start from nothing.
        SystemEnv e;
        auto outcome = e.run(waitPrimitive, c.args);
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcome->result(), c.result) << c.name;
        EXPECT_EQ(outcome->messages(), c.messages) << c.name;
        EXPECT_EQ(e.slept(), c.slept) << c.name;
    }
}

TEST(WaitPrimitiveTest, ACancelledRunStopsWaiting) {
    SystemEnv e;
    platform::CancellationSource source;
    e.env.cancellation = source.token();
    int sleeps = 0;
    // Cancels from inside the third sleep, which puts the cancel in the middle of a wait without a
    // second thread.
    e.clock.setOnSleep([&] {
        if (++sleeps == 3)
            source.cancel();
    });
    auto outcome = e.run(waitPrimitive, {{"waitTime", Value(3600)}});
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    // Three slices of 200 ms make at most 600 ms of the 3600 s asked for; the bound leaves room
    // for a different slice length.
    EXPECT_LT(e.slept(), std::chrono::seconds(2));
}

// MARK: Files

TEST(FilePrimitivesTest, WriteThenReadInTheResultFolder) {
    SystemEnv e;
    // The folder does not exist yet, so this first write also checks that it is created.
    auto first = e.run(writeToFilePrimitive, {{"text", Value("one")}, {"path", Value("notes.txt")}});
    EXPECT_EQ(first->result(), OutcomeType::success);
    const std::string url = "file://" + (e.folder / "notes.txt").string();
    EXPECT_EQ(first->messages().back(), "WriteToFile succeeded. Wrote text to new file at " + url + ".");
    // No overwrite is given and the file now exists, so this appends; it also uses the other name
    // for the path argument.
    auto second = e.run(writeToFilePrimitive, {{"text", Value("two")}, {"filePath", Value("notes.txt")}});
    EXPECT_EQ(second->messages().back(), "WriteToFile succeeded. Appended text to " + url + ".");
    // The line break goes in front of the appended text, and nothing follows it.
    EXPECT_EQ(slurp(e.folder / "notes.txt"), "one\ntwo");

    auto read = e.run(readFilePrimitive, {{"path", Value("notes.txt")}});
    EXPECT_EQ(read->result(), OutcomeType::success);
    EXPECT_EQ(*read->returnValue().string(), "one\ntwo");
    EXPECT_EQ(read->returnValueType(), "String");
    // On success the starting message with the arguments is the only one, since the outcome that
    // was begun is also the one returned.
    EXPECT_THAT(read->messages(), ElementsAre("Primitive readFile args: [\"path\": \"notes.txt\"]"));

    auto replaced =
        e.run(writeToFilePrimitive,
              {{"text", Value("three")}, {"path", Value("notes.txt")}, {"overwrite", Value(true)}});
    EXPECT_EQ(replaced->messages().back(),
              "WriteToFile succeeded. Wrote text to " + url + " with overwrite.");
    EXPECT_EQ(slurp(e.folder / "notes.txt"), "three");
}

TEST(FilePrimitivesTest, WriteDefaultsAndEscapes) {
    SystemEnv e;
    // The C++ literal is escaped once more: the script's text holds a backslash and an n, a
    // backslash and a t, and two backslashes. On disk they become a line break, a tab and one
    // backslash.
    e.run(writeToFilePrimitive, {{"text", Value("a\\nb\\tc\\\\d")}});
    EXPECT_EQ(slurp(e.folder / "KevoltaActionResult.txt"), "a\nb\tc\\d");
    // With no arguments at all, an empty text is appended to the default file.
    e.run(writeToFilePrimitive, {});
    EXPECT_EQ(slurp(e.folder / "KevoltaActionResult.txt"), "a\nb\tc\\d\n")
        << "no text appends a lone line break";
    // The file already ends in a line break, and the append puts its own before the x, hence the
    // two in a row.
    auto notBool = e.run(writeToFilePrimitive, {{"text", Value("x")}, {"overwrite", Value("true")}});
    EXPECT_EQ(slurp(e.folder / "KevoltaActionResult.txt"), "a\nb\tc\\d\n\nx")
        << "\"true\" is no Boolean: appends";
    EXPECT_EQ(notBool->messages().front(), "argument {overwrite} is String, not Bool; it counts as missing");
}

TEST(FilePrimitivesTest, ReadTrimsAndReportsMissingFiles) {
    SystemEnv e;
    fs::create_directories(e.folder);
    // Whitespace on both sides goes, including the tab and the line breaks.
    spit(e.folder / "padded.txt", "\n  text \t\n");
    EXPECT_EQ(*e.run(readFilePrimitive, {{"path", Value("padded.txt")}})->returnValue().string(), "text");
    auto missing = e.run(readFilePrimitive, {{"path", Value("missing.txt")}});
    EXPECT_EQ(missing->result(), OutcomeType::failure);
    ASSERT_EQ(missing->messages().size(), 1u) << "the thrown outcome, without the starting message";
    EXPECT_THAT(missing->messages()[0], HasSubstr("ReadFile error: there is no file"));
    // An argument under another name does not stand in for path.
    auto noPath = e.run(readFilePrimitive, {{"file", Value("x")}});
    EXPECT_EQ(noPath->messages().back(), "ReadFile: wrong arguments");
    // The bytes FF and FE never occur in UTF-8, so the read has to fail rather than return them.
    spit(e.folder / "binary.bin", std::string("\xff\xfe", 2));
    EXPECT_THAT(e.run(readFilePrimitive, {{"path", Value("binary.bin")}})->messages().back(),
                HasSubstr("is not UTF-8 text"));
}

// Only a single file name inside the result folder is read or written.
TEST(FilePrimitivesTest, PathsOutsideTheResultFolderAreRefused) {
    // Parent and absolute paths, subfolders, the dot names, an empty name, a name with a NUL and a
    // trailing slash. The NUL entry gives its length, because the literal would otherwise end
    // after the a.
    const std::vector<std::string> refused = {
        "../escape.txt",        "/tmp/abs.txt", "./notes.txt", "sub/notes.txt", "..", ".", "",
        std::string("a\0b", 3), "notes.txt/"};
    for (const auto& path : refused) {
        SystemEnv e;
        auto write = e.run(writeToFilePrimitive, {{"text", Value("x")}, {"path", Value(path)}});
        EXPECT_EQ(write->result(), OutcomeType::failure) << path;
        // The wording matters: it shows that the name itself was rejected, not that a later file
        // operation happened to fail.
        EXPECT_THAT(write->messages().back(), HasSubstr("is refused")) << path;
        auto read = e.run(readFilePrimitive, {{"path", Value(path)}});
        EXPECT_EQ(read->result(), OutcomeType::failure) << path;
        EXPECT_THAT(read->messages().back(), HasSubstr("is refused")) << path;
        EXPECT_FALSE(fs::exists(e.home / "escape.txt"));
        // "../escape.txt" taken from the result folder would land here, in its parent.
        EXPECT_FALSE(fs::exists(e.home / "caches" / "com.kevolta.KevoltaNote" / "escape.txt"));
    }
}

// A link inside the folder points at a file outside it. Reading and appending would go through the
// link, so both must fail; overwriting puts a new file in the link's place, so it may succeed as
// long as the target keeps its text.
TEST(FilePrimitivesTest, LinksAreNotFollowed) {
    SystemEnv e;
    fs::create_directories(e.folder);
    spit(e.home / "secret.txt", "secret");
    fs::create_symlink(e.home / "secret.txt", e.folder / "link.txt");

    auto read = e.run(readFilePrimitive, {{"path", Value("link.txt")}});
    EXPECT_EQ(read->result(), OutcomeType::failure);
    EXPECT_THAT(read->messages().back(), HasSubstr("is not a regular file"));

    auto append = e.run(writeToFilePrimitive, {{"text", Value("x")}, {"path", Value("link.txt")}});
    EXPECT_EQ(append->result(), OutcomeType::failure);
    // The failed append must not have reached the target before it was refused.
    EXPECT_EQ(slurp(e.home / "secret.txt"), "secret");

    auto overwrite = e.run(writeToFilePrimitive,
                           {{"text", Value("x")}, {"path", Value("link.txt")}, {"overwrite", Value(true)}});
    EXPECT_EQ(overwrite->result(), OutcomeType::success) << "the link itself is replaced";
    EXPECT_EQ(slurp(e.home / "secret.txt"), "secret");
    // The name now belongs to an ordinary file holding the new text.
    EXPECT_FALSE(fs::is_symlink(e.folder / "link.txt"));
    EXPECT_EQ(slurp(e.folder / "link.txt"), "x");
}

// Here the result folder itself is the link, so even an ordinary file name would end up elsewhere.
TEST(FilePrimitivesTest, ALinkedResultFolderIsRefused) {
    SystemEnv e;
    // Only the parent is made, which leaves the folder's own name free for the link.
    fs::create_directories(e.folder.parent_path());
    fs::create_directories(e.home / "elsewhere");
    fs::create_directory_symlink(e.home / "elsewhere", e.folder);
    auto write = e.run(writeToFilePrimitive, {{"text", Value("x")}, {"path", Value("a.txt")}});
    EXPECT_EQ(write->result(), OutcomeType::failure);
    EXPECT_FALSE(fs::exists(e.home / "elsewhere" / "a.txt"));
}

TEST(FilePrimitivesTest, AFileWhereTheFolderShouldBe) {
    SystemEnv e;
    fs::create_directories(e.folder.parent_path());
    // Puts an ordinary file at the folder's path, so the folder can be neither used nor created.
    spit(e.folder, "not a folder");
    auto write = e.run(writeToFilePrimitive, {{"text", Value("x")}});
    EXPECT_EQ(write->result(), OutcomeType::failure);
    // The message gives the folder's path, not that of the file to be written.
    EXPECT_THAT(write->messages(), ElementsAre("A file with the name KevoltaActionResult already exists at " +
                                               e.folder.string() + ", aborting"));
}

TEST(FilePrimitivesTest, AFolderWhereTheFileShouldBe) {
    SystemEnv e;
    fs::create_directories(e.folder / "dir.txt");
    // Both modes have to fail: a folder can be neither appended to nor replaced by a file.
    for (bool overwrite : {false, true}) {
        auto write =
            e.run(writeToFilePrimitive,
                  {{"text", Value("x")}, {"path", Value("dir.txt")}, {"overwrite", Value(overwrite)}});
        EXPECT_EQ(write->result(), OutcomeType::failure) << overwrite;
    }
    EXPECT_EQ(e.run(readFilePrimitive, {{"path", Value("dir.txt")}})->result(), OutcomeType::failure);
}

TEST(FilePrimitivesTest, NoCachesFolder) {
    SystemEnv e;
    // An unset folder stands for a system that offers no cache directory.
    e.env.resultFolder.reset();
    EXPECT_THAT(e.run(writeToFilePrimitive, {{"text", Value("x")}})->messages(),
                ElementsAre("File path was not provided, and unable to get cache directory."));
    // The name is valid, so the call gets past the name check and fails for want of a folder.
    EXPECT_THAT(
        e.run(readFilePrimitive, {{"path", Value("a.txt")}})->messages(),
        ElementsAre("ReadFile error: the provided {a.txt} is not an absolute path. Tried but failed to get "
                    "cache directory."));
}

// Goes through the controller's table by name, which ties its WriteToFile entry to the same
// default file and result folder.
TEST(FilePrimitivesTest, TheControllersWriteToFileIsTheSharedOne) {
    SystemEnv e;
    auto controller = std::make_shared<test::TestController>(e.env);
    auto outcome = outcomeOf(controller->primitives().at("WriteToFile")({{"text", Value("hi")}}));
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(slurp(e.folder / "KevoltaActionResult.txt"), "hi");
}

// MARK: Log line and the open chain

TEST(PrintLogTest, LineText) {
    EXPECT_EQ(logLineText("saved", "ReadFile(path:)", 12), "ReadFile(path:) line 12: saved");
    ::testing::internal::CaptureStdout();
    printLog("saved", "ReadFile(path:)", 12);
    // The line break comes from the console writer; logLineText returns none.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ReadFile(path:) line 12: saved\n");
}

// Runs chains of functions that each report a fixed kind and records which were called. The chain
// has to stop at the first outcome that is not a failure, so the record matters as much as the
// result.
TEST(OpenAppChainTest, FirstOutcomeThatIsNotAFailure) {
    using Kind = OpenAppOutcome::Kind;
    struct Case {
        const char* name;
        std::vector<std::pair<Kind, Value>> steps; // what each function gives, its first argument
        // Empty when no function gave anything but a failure.
        std::optional<Kind> expected;
        std::vector<std::string> called;
    };
    // A needed restart ends the chain just as a success does, so b is not tried. In "number
    // skipped" the first function would succeed, but its argument is 5 and not text, so it is
    // never called and b decides.
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt, {}},
        {"needs restart stops",
         {{Kind::needRestartForAX, Value("a")}, {Kind::success, Value("b")}},
         Kind::needRestartForAX,
         {"a"}},
        {"third succeeds",
         {{Kind::failure, Value("a")}, {Kind::failure, Value("b")}, {Kind::success, Value("c")}},
         Kind::success,
         {"a", "b", "c"}},
        {"number skipped", {{Kind::success, Value(5)}, {Kind::success, Value("b")}}, Kind::success, {"b"}},
        {"all fail", {{Kind::failure, Value("a")}, {Kind::failure, Value("b")}}, std::nullopt, {"a", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> called;
        std::vector<FunctionAndArg> chain;
        for (const auto& [kind, arg] : c.steps) {
            // A copy for each step, captured by value, so each function keeps its own kind after
            // the loop moves on. called is captured by reference and has to outlive the chain.
            Kind k = kind;
            chain.push_back({ActionFunction{[&called, k](const std::string& text) {
                                 called.push_back(text);
                                 OpenAppOutcome o;
                                 o.kind = k;
                                 return o;
                             }},
                             {arg}});
        }
        auto result = firstOpenAppOutcome(chain);
        EXPECT_EQ(result ? std::optional(result->kind) : std::nullopt, c.expected) << c.name;
        EXPECT_EQ(called, c.called) << c.name;
    }
    // A function without an argument gives no outcome either.
    std::vector<FunctionAndArg> noArgs{
        {ActionFunction{[](const std::string&) { return OpenAppOutcome::failure(); }}, {}}};
    EXPECT_EQ(firstOpenAppOutcome(noArgs), std::nullopt);
}

} // namespace
} // namespace kv::agent

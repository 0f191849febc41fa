/*
 * Exercises the logger, cache files, regular expressions, text helpers and run timer through their
 * public calls. File tests work in a temporary folder and check both what a call returns and what
 * is left on disk, because cache writes here report nothing back. Timer tests move a fake clock by
 * hand, so elapsed values are exact. Many checks are tables of inputs with expected results, where
 * an absent value stands for refusal or no match.
 */
#include "agent/Utilities/CustomLogger.h"
#include "agent/Utilities/FileProcessor.h"
#include "agent/Utilities/RegularExpression.h"
#include "agent/Utilities/RunTimer.h"
#include "agent/Utilities/StringUtilities.h"
#include "platform/core/fake/FakeClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kv::agent {
namespace {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CustomLoggerTest, LineFormatAndFileAppends) {
    // A source path is cut to its last component, and an empty message still leaves the space
    // after the colon.
    EXPECT_EQ(CustomLogger::formatLine("/src/dir/A.swift", 7, LogLevel::debug, "x"), "[A.swift:7]DEBUG: x");
    EXPECT_EQ(CustomLogger::formatLine("A", 7, LogLevel::critical, "x"), "[A:7]CRITICAL: x");
    EXPECT_EQ(CustomLogger::formatLine("A", 7, LogLevel::debug, ""), "[A:7]DEBUG: ");

    kv::test::TempDir dir;
    const auto file = dir / "log.txt";
    std::ofstream(file) << "before\n";
    int debugLine = 0; // the lines of the two calls below are written into the log
    {
        CustomLogger logger("test.subsystem", "system", file);
        // The debug call must stay directly below this line and the critical call directly below
        // that; anything inserted between them shifts the line numbers expected in the log.
        debugLine = __LINE__ + 1;
        logger.debug("one\ntwo");
        logger.critical("three");
    }
    const auto at = [](int line) { return "[UtilitiesTest.cpp:" + std::to_string(line) + "]"; };
    // The earlier content survives, and a line break inside a message is written as it is.
    EXPECT_EQ(readFile(file),
              "before\n" + at(debugLine) + "DEBUG: one\ntwo\n" + at(debugLine + 1) + "CRITICAL: three\n");

    // The logger does not create a missing folder for its file, and logging still goes through.
    CustomLogger nowhere("test.subsystem", "system", dir / "missing-folder" / "log.txt");
    nowhere.debug("goes only to the system log");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
}

TEST(FileProcessorTest, NamesAreSinglePathComponents) {
    kv::test::TempDir dir;
    FileProcessor processor(dir.path(), "app.id");
    // The folder exists beforehand, so a refused write cannot be explained by a missing folder.
    std::filesystem::create_directories(dir / "app.id");
    // Each row has a bad name or a bad subfolder. The NUL row passes its length explicitly, since
    // a plain literal would end at "a".
    struct Case {
        std::string name;
        std::optional<std::string> subfolder;
    } refused[] = {
        {"../x", std::nullopt},
        {"/", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"a/b", std::nullopt},
        {"", std::nullopt},
        {"ok.txt", std::string("../up")},
    };
    for (const auto& c : refused) {
        std::optional<std::string_view> sub;
        if (c.subfolder)
            sub = *c.subfolder;
        processor.writeToCacheFile("data", c.name, sub, true);
        EXPECT_EQ(processor.readCacheFile(c.name, sub), std::nullopt) << c.name;
    }
    // Seen from app.id, "../x" would land in dir/x and "../up" in dir/up, so these are the places
    // an escape would show.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "up"));
    // An empty folder also proves that no name was shortened or cleaned into a usable one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "app.id"), {}), 0);
}

TEST(FileProcessorTest, AppendOverwriteAndRead) {
    kv::test::TempDir dir;
    FileProcessor processor(dir.path(), "app.id");
    std::filesystem::create_directories(dir / "app.id");
    // Appending to a file that does not exist creates it without a leading line break; the second
    // append puts the break between the texts, giving "a\nb".
    processor.writeToCacheFile("a", "f.txt", std::nullopt, false);
    EXPECT_EQ(readFile(dir / "app.id" / "f.txt"), "a");
    processor.writeToCacheFile("b", "f.txt", std::nullopt, false);
    EXPECT_EQ(readFile(dir / "app.id" / "f.txt"), "a\nb");
    // Overwriting drops "a\nb", and reading gives back "c" without the trailing line break that
    // was written.
    processor.writeToCacheFile("c\n", "f.txt", std::nullopt, true);
    EXPECT_EQ(processor.readCacheFile("f.txt", std::nullopt), "c");
    EXPECT_EQ(processor.readCacheFile("missing.txt", std::nullopt), std::nullopt);
    // A missing subfolder is not created; the write is dropped instead.
    processor.writeToCacheFile("x", "f.txt", "nosuchfolder", true);
    EXPECT_FALSE(std::filesystem::exists(dir / "app.id" / "nosuchfolder"));

    FileProcessor noCache(std::nullopt);
    EXPECT_EQ(noCache.cacheDirectory(), std::nullopt);
    noCache.writeToCacheFile("x", "f.txt", std::nullopt, true); // refused, no target

    // An empty title keeps its underscore, canceled is spelled "cancel", and an absent outcome
    // leaves out its part of the name.
    EXPECT_EQ(FileProcessor::outcomeFileName("", 3, OutcomeType::success), "_3_success.txt");
    EXPECT_EQ(FileProcessor::outcomeFileName("run", 1, OutcomeType::canceled), "run_1_cancel.txt");
    EXPECT_EQ(FileProcessor::outcomeFileName("run", 1, std::nullopt), "run_1.txt");
}

// Files planted in the cache folder never send a read or a write elsewhere, never block, and a name
// near the system's limit still gets written.
TEST(FileProcessorTest, PlantedFilesAreRefused) {
    namespace fs = std::filesystem;
    kv::test::TempDir dir;
    FileProcessor processor(dir / "caches", "app.id");
    const fs::path folder = dir / "caches" / "app.id";
    const fs::path outside = dir / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";

    // The subfolder is itself a link to a folder outside. One write tries to create a file through
    // it and the next to append to an existing one.
    fs::create_directory_symlink(outside, folder / "linked");
    processor.writeToCacheFile("x", "new.txt", "linked", true);
    processor.writeToCacheFile("x", "secret.txt", "linked", false);
    EXPECT_FALSE(fs::exists(outside / "new.txt")) << "written through a linked subfolder";
    EXPECT_EQ(processor.readCacheFile("secret.txt", "linked"), std::nullopt);

    // A hard link is a regular file with nothing to follow, so only its link count, here 2, gives
    // it away.
    fs::create_hard_link(outside / "secret.txt", folder / "shared.txt");
    processor.writeToCacheFile("x", "shared.txt", std::nullopt, false);
    EXPECT_EQ(readFile(outside / "secret.txt"), "secret") << "appended through a hard link";
    EXPECT_EQ(processor.readCacheFile("shared.txt", std::nullopt), std::nullopt);

    // Nothing has the other end of the pipe open, so an ordinary blocking open for reading or
    // writing would hang the test.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(processor.readCacheFile("pipe", std::nullopt), std::nullopt); // returns, never blocks
    processor.writeToCacheFile("x", "pipe", std::nullopt, false);

    {
        std::ofstream big(folder / "big.txt");
        // Seeking one past the limit and writing one byte makes the size 67108864 + 2 bytes, over
        // the limit while taking little disk space.
        big.seekp(std::streamoff(ResultFolder::kMaxReadBytes) + 1);
        big << 'x'; // sparse: nothing this large is read
    }
    EXPECT_EQ(processor.readCacheFile("big.txt", std::nullopt), std::nullopt);

    // The name has 254 bytes, one below the usual limit of 255, so a temporary name made by
    // lengthening it would not fit.
    const std::string longName = std::string(250, 'n') + ".txt";
    processor.writeToCacheFile("long", longName, std::nullopt, true);
    EXPECT_EQ(processor.readCacheFile(longName, std::nullopt), "long");
}

// Lists under the same key are joined, other values are replaced by the second argument's, and
// keys found only in the first stay.
TEST(FileProcessorTest, MergeConcatenatesLists) {
    nlohmann::ordered_json b = {{"k", {1, 2}}, {"m", 4}};
    EXPECT_EQ(merge(b, {{"k", {3}}}), (nlohmann::ordered_json{{"k", {1, 2, 3}}, {"m", 4}}));
    EXPECT_EQ(merge(b, {{"k", "t"}})["k"], "t");
}

TEST(RegularExpressionTest, TimeOutIsNoMatch) {
    // The nested repeats can split 40 letters in 2^39 ways, and the final "!" makes each of them
    // fail, so the search runs into its limit.
    auto re = RegularExpression::compile("^(a+)+$", RegexCase::sensitive);
    ASSERT_TRUE(re);
    EXPECT_EQ(re->search(std::string(40, 'a') + "!"), RegularExpression::Search::timedOut);
    // The Boolean helper reports a search that timed out as false, just like no match.
    EXPECT_FALSE(regexMatches("^(a+)+$", std::string(40, 'a') + "!", RegexCase::sensitive));
    EXPECT_TRUE(regexMatches("SAVE", "save it", RegexCase::insensitive));
    // An unclosed bracket does not compile, which shows as a null pointer.
    EXPECT_EQ(RegularExpression::compile("[", RegexCase::sensitive), nullptr);
}

TEST(RegularExpressionTest, FirstCaptureAndDotMode) {
    struct Case {
        const char* name;
        const char* pattern;
        RegexDot dot;
        std::string text;
        int group;
        std::optional<std::string> expected;
    };
    // In the emoji row the capture starts at UTF-16 unit 2 but at UTF-8 byte 3; using the first as
    // a byte offset would cut into the é. A group that took no part, or does not exist, is absent
    // rather than empty.
    const Case cases[] = {
        {"dot stops at a newline", "<a>(.*?)</a>", RegexDot::linesOnly, "<a>x\ny</a>", 1, std::nullopt},
        {"dot spans lines when asked", "<a>(.*?)</a>", RegexDot::matchesAll, "<a>x\ny</a>", 1, "x\ny"},
        {"shortest match", "<a>(.*?)</a>", RegexDot::matchesAll, "<a>1</a><a>2</a>", 1, "1"},
        {"whole match", "b+", RegexDot::linesOnly, "abbbc", 0, "bbb"},
        {"group that took no part", "(x)|(y)", RegexDot::linesOnly, "y", 1, std::nullopt},
        {"group beyond the pattern", "(x)", RegexDot::linesOnly, "x", 2, std::nullopt},
        {"offsets count UTF-16, text comes back as UTF-8", "é(.)ü", RegexDot::linesOnly, "aé😀ü", 1, "😀"},
        {"no match", "z", RegexDot::linesOnly, "abc", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto re = RegularExpression::compile(c.pattern, RegexOptions{.dot = c.dot});
        ASSERT_TRUE(re) << c.name;
        EXPECT_EQ(re->firstCapture(c.text, c.group), c.expected) << c.name;
    }
    // The backtracking text also ends as an absent capture.
    auto slow = RegularExpression::compile("^(a+)+$(.)", RegexOptions{});
    EXPECT_EQ(slow->firstCapture(std::string(40, 'a') + "!", 1), std::nullopt);
}

TEST(StringUtilitiesTest, Table) {
    using namespace StringUtilities;
    EXPECT_EQ(numberToAlphabet(1), "A");
    EXPECT_EQ(numberToAlphabet(26), "Z");
    EXPECT_EQ(numberToAlphabet(0), std::nullopt);
    EXPECT_EQ(numberToAlphabet(27), std::nullopt);
    EXPECT_EQ(numberToAlphabet(-1), std::nullopt);
    // Leading, trailing and repeated blanks produce no empty words.
    EXPECT_EQ(convertToCamelCase("  open   the FILE  "), "openTheFile");
    EXPECT_EQ(convertToCamelCase("Word"), "word");
    EXPECT_EQ(convertToCamelCase("   "), "");
    // An unknown escape such as \q keeps its backslash.
    EXPECT_EQ(removeExtraBackslash("a\\nb\\/c\\q"), "a\nb/c\\q");
    EXPECT_EQ(dictToJSON(nlohmann::ordered_json::object()), "{}");
    EXPECT_EQ(getStringDict(R"({"a": 1})"), std::nullopt);
    EXPECT_EQ(getStringDict(R"({"a": "b"})"), (std::map<std::string, std::string>{{"a", "b"}}));
    EXPECT_EQ(valueText(true), "true");
    EXPECT_EQ(valueText(42), "42");
    EXPECT_EQ(valueText(1.0), "1.0");
    EXPECT_EQ(valueText("t"), "t");
    EXPECT_FALSE(isStringValue(1));
    EXPECT_FALSE(isStringValue(true));
    EXPECT_TRUE(isStringValue(""));
    EXPECT_FALSE(nsContains("abc", ""));
    EXPECT_TRUE(nsContains("abc", "b"));
    // The left side is e followed by a combining acute accent, the right side the single character
    // é; their bytes differ and only normalising makes them equal.
    EXPECT_TRUE(canonicallyEqual("e\xCC\x81", "\xC3\xA9"));
    EXPECT_EQ(unicodeLowercased("ÉCOLE"), "école");
}

TEST(RunTimerTest, LabelPrecedence) {
    platform::FakeClock clock;
    RunTimer titled("step", clock);
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(titled.elapsedLine(), "Execution time step: 1.5 seconds");
    EXPECT_EQ(titled.elapsedLine("other"), "Execution time other: 1.5 seconds");
    // This timer starts after the clock was advanced, so it shows 0.0. With neither label nor
    // title, the name between the fixed texts is empty.
    RunTimer bare(std::nullopt, clock);
    EXPECT_EQ(bare.elapsedLine(), "Execution time : 0.0 seconds");
    // Clearing the start time is how a caller silences the timer.
    bare.startTime.reset();
    EXPECT_EQ(bare.elapsedLine(), std::nullopt);
}

} // namespace
} // namespace kv::agent

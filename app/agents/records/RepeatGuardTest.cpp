// When a run counts as going round in circles, and what the chat says then.
#include "app/agents/records/RepeatGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::app {
namespace {

// One call of record: its three arguments in order, with an empty failure for an action that ran.
struct GuardedStep {
    std::string action;
    std::string page;
    std::string failure;
};

// Runs whole sequences against the default limit of 3. Only the streak at the end counts: in the
// changed-page case the second step starts a new one, which leaves 2. The failure text plays no
// part in the comparison, so "e", "e", "f" is a streak of 3.
TEST(RepeatGuardTest, StopsOnlyWhenTheSameActionMeetsTheSamePageTheLimitsNumberOfTimes) {
    struct Case {
        const char* name;
        std::vector<GuardedStep> steps;
        bool reached;
        int repeats;
    };
    const Case cases[] = {
        {"one step", {{"click(5)", "p", ""}}, false, 1},
        {"two of three", {{"click(5)", "p", ""}, {"click(5)", "p", ""}}, false, 2},
        {"three on an unchanged page",
         {{"click(5)", "p", ""}, {"click(5)", "p", ""}, {"click(5)", "p", ""}},
         true,
         3},
        {"failures count alike",
         {{"click(5)", "p", "e"}, {"click(5)", "p", "e"}, {"click(5)", "p", "f"}},
         true,
         3},
        {"the page changed in between",
         {{"click(5)", "p", ""}, {"click(5)", "q", ""}, {"click(5)", "q", ""}},
         false,
         2},
        {"another action in between starts over",
         {{"click(5)", "p", ""}, {"click(5)", "p", ""}, {"click(6)", "p", ""}, {"click(5)", "p", ""}},
         false,
         1},
        {"typing the same text again and again",
         {{"type(3, \"Ada\")", "p", ""},
          {"type(3, \"Ada\")", "p", ""},
          {"type(3, \"Ada\")", "p", ""},
          {"type(3, \"Ada\")", "p", ""}},
         true,
         4},
    };
    // A fresh guard for each case, since the count lives in the guard.
    for (const auto& c : cases) {
        RepeatGuard guard;
        bool last = false;
        for (const auto& step : c.steps)
            last = guard.record(step.action, step.page, step.failure);
        // The value returned for the last step and the later query must agree. Beyond the limit
        // both stay true, as the case with four steps shows.
        EXPECT_EQ(last, c.reached) << c.name;
        EXPECT_EQ(guard.reached(), c.reached) << c.name;
        EXPECT_EQ(guard.repeats(), c.repeats) << c.name;
    }
}

// A limit of 2 keeps the sequences short. The line break in the recorded action must not reach the
// message.
TEST(RepeatGuardTest, TheMessageNamesTheActionAndItsLastFailure) {
    RepeatGuard unchanged(2);
    unchanged.record("click(5)\n", "p", "");
    unchanged.record("click(5)\n", "p", "");
    EXPECT_EQ(unchanged.stoppedMessage(),
              "The task stopped: \"click(5)\" was tried 2 times in a row and the page did not change.");

    // The message quotes the second failure, not "first", because each step overwrites the one
    // before.
    RepeatGuard failing(2);
    failing.record("click(4);\n  type(\"Ada\")", "p", "first");
    failing.record("click(4);\n  type(\"Ada\")", "p", "Element {textfield} does not have a .press action");
    EXPECT_EQ(
        failing.stoppedMessage(),
        "The task stopped: \"click(4); type(\"Ada\")\" failed 2 times in a row on an unchanged page. The "
        "last failure: Element {textfield} does not have a .press action");
}

TEST(RepeatGuardTest, ALongActionIsCutShortBetweenCharacters) {
    // The code is 210 bytes long and is cut inside the run of "a", so 160 bytes and the three-byte
    // ellipsis remain.
    const std::string code = "type(\"" + std::string(200, 'a') + "é\")";
    const std::string shown = actionForChat(code);
    EXPECT_LT(shown.size(), code.size());
    EXPECT_TRUE(shown.ends_with("…"));
    EXPECT_EQ(actionForChat("  a\n\n b  "), "a b");
    // Only the note is removed, and the next line survives. The "//" of the address stays because
    // the marker is "//id: ".
    EXPECT_EQ(actionForChat("click(\"Go\")//id: 3, frame: (1.0, 2.0, 3.0, 4.0)\nopen(\"http://a.test/\")"),
              "click(\"Go\") open(\"http://a.test/\")");
    // A cut inside "é" would leave a broken character before the ellipsis.
    const std::string accented = std::string(159, 'a') + "é" + std::string(10, 'b');
    EXPECT_EQ(actionForChat(accented), std::string(159, 'a') + "…");
}

} // namespace
} // namespace kv::app

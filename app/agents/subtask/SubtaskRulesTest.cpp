// The subtask loop's text rules, each as a table of cases.

#include "app/agents/subtask/SubtaskExecutor.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using agent::OutcomeType;

// The default frame prints as "(10.0, 20.0, 30.0, 40.0)", the text most of the substitution cases
// expect.
BrowserBoundingBox ruleBox(std::string description, platform::Rect frame = {10, 20, 30, 40}) {
    return BrowserBoundingBox(ElementType::HTML, frame, std::move(description));
}

// n entries with ids 0..n-1, each described "element <id>".
SubtaskBoxes numbered(int n) {
    // The ids have no gaps, so each one is below the mapping's size and passes the size test in
    // substituteElementIDsInCode.
    SubtaskBoxes boxes;
    for (int i = 0; i < n; ++i)
        boxes.insert_or_assign(i, ruleBox("element " + std::to_string(i)));
    return boxes;
}

TEST(SubtaskRules, RunStatusKeyReplacesPathAndBlankCharactersThenTrims) {
    // In the first query ". [" turns into three underscores in a row, and the final "]" into one
    // that the trim leaves. In the third, the two spaces survive as "__" while the tab and the
    // line breaks around them are cut.
    struct Case {
        std::string query;
        std::string key;
    } cases[] = {
        {"Book a flight to N.Y. [today]", "Book_a_flight_to_N_Y___today_"},
        {"a#b$c/d", "a_b_c_d"},
        {"\n  line\t\n", "__line"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubtaskExecutor::runStatusKey(c.query), c.key) << c.query;
}

TEST(SubtaskRules, IterationCountIsTheLimitOrTheStepsLeftAndNeverNegative) {
    // The first case has a step far beyond maxSteps, which shows that neither counts once a limit
    // is given. The second shows that 0 is a real limit and does not fall back to the 10 steps
    // left. In the last, 10 - 12 would be -2.
    struct Case {
        const char* name;
        std::optional<int> limit;
        int step;
        int maxSteps;
        int count;
    } cases[] = {
        {"limit given", 3, 50, 10, 3},
        {"limit 0", 0, 0, 10, 0},
        {"steps left", std::nullopt, 4, 10, 6},
        {"step equals maxSteps", std::nullopt, 10, 10, 0},
        {"step above maxSteps is clamped", std::nullopt, 12, 10, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubtaskExecutor::iterationCount(c.limit, c.step, c.maxSteps), c.count) << c.name;
}

TEST(SubtaskRules, SubstitutionReplacesTheParenthesisedIdWithAnEscapedDescription) {
    // Entry 12 replaces the one numbered() made, so the mapping still has 20 entries and id 12 is
    // below its size.
    SubtaskBoxes twenty = numbered(20);
    twenty.insert_or_assign(12, ruleBox("Submit button"));
    // Ids 0 to 3 plus 7 make five entries. Id 7 is present but not below 5, so the vision box with
    // the same id must win, and the two descriptions tell which was used.
    SubtaskBoxes fiveWithSeven = numbered(4);
    fiveWithSeven.insert_or_assign(7, ruleBox("accessibility seven"));
    SubtaskBoxes vision;
    // The frame mixes a fraction with whole numbers, to cover both ways a coordinate is written:
    // 1.5 stays and 2 becomes 2.0.
    vision.insert_or_assign(7, ruleBox("vision seven", {1.5, 2, 3, 4}));
    SubtaskBoxes quoting;
    // The quotes, line break and closing parenthesis would end the string and the call early if
    // they were pasted in raw; escaped, they stay inside the literal.
    quoting.insert_or_assign(0, ruleBox("Say \"hi\"\n\");evil();//"));
    // The mappings are held by pointer so that the cases can share them. An id found in neither
    // mapping still rewrites the line, with an empty literal and nothing after "frame: ".
    struct Case {
        const char* name;
        std::string code;
        const SubtaskBoxes* accessibility;
        const SubtaskBoxes* vision;
        std::string expected;
    } cases[] = {
        {"id in a 20-entry mapping", "click(12)", &twenty, &vision,
         "click(\"Submit button\")//id: 12, frame: (10.0, 20.0, 30.0, 40.0)"},
        {"id in no mapping", "click(12)", &fiveWithSeven, &vision, "click(\"\")//id: 12, frame: "},
        {"id 7 past a 5-entry mapping takes the vision box", "click(7)", &fiveWithSeven, &vision,
         "click(\"vision seven\")//id: 7, frame: (1.5, 2.0, 3.0, 4.0)"},
        {"only the parenthesised id changes", "click(12); wait(12); // 12", &twenty, &vision,
         "click(\"Submit button\"); wait(12); // 12//id: 12, frame: (10.0, 20.0, 30.0, 40.0)"},
        {"two ids on one line: the first only", "click(12); click(3)", &twenty, &vision,
         "click(\"Submit button\"); click(3)//id: 12, frame: (10.0, 20.0, 30.0, 40.0)"},
        {"line without click untouched", "type(12)\nclick(12)", &twenty, &vision,
         "type(12)\nclick(\"Submit button\")//id: 12, frame: (10.0, 20.0, 30.0, 40.0)"},
        {"a click line without a number untouched", "click(\"Go\")", &twenty, &vision, "click(\"Go\")"},
        {"a description is a string literal", "click(0)", &quoting, &vision,
         "click(\"Say \\\"hi\\\"\\n\\\");evil();//\")//id: 0, frame: (10.0, 20.0, 30.0, 40.0)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubtaskExecutor::substituteElementIDsInCode(c.code, *c.accessibility, *c.vision),
                  c.expected)
            << c.name;
}

TEST(SubtaskRules, AnnotationAppendsTheDescription) {
    SubtaskBoxes accessibility;
    accessibility.insert_or_assign(3, ruleBox("Search field"));
    // Id 3 is in both mappings, so the first case would show "vision three" if the order were
    // wrong. Id 9 is here only, which shows that a filled accessibility mapping shuts the vision
    // boxes out.
    SubtaskBoxes vision;
    vision.insert_or_assign(3, ruleBox("vision three"));
    vision.insert_or_assign(9, ruleBox("vision nine"));
    // The line break in the description has to come out as a space, or "lines" would land outside
    // the comment as code.
    SubtaskBoxes breaking;
    breaking.insert_or_assign(1, ruleBox("two\nlines"));
    // An empty accessibility mapping is the one condition under which annotation asks the vision
    // boxes.
    const SubtaskBoxes none;
    struct Case {
        const char* name;
        std::string code;
        const SubtaskBoxes* accessibility;
        const SubtaskBoxes* vision;
        std::string expected;
    } cases[] = {
        {"accessibility box", "click(3)", &accessibility, &vision,
         "click(3) // element description: Search field"},
        {"a filled accessibility mapping is the only one asked", "click(9)", &accessibility, &vision,
         "click(9) // element description: "},
        {"vision when there is no accessibility mapping", "click(9)", &none, &vision,
         "click(9) // element description: vision nine"},
        {"lines without click untouched", "open(3)\nclick(3)", &accessibility, &vision,
         "open(3)\nclick(3) // element description: Search field"},
        {"a description stays on its line", "click(1)", &breaking, &vision,
         "click(1) // element description: two lines"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubtaskExecutor::annotateElementIDsInCode(c.code, *c.accessibility, *c.vision), c.expected)
            << c.name;
}

TEST(SubtaskRules, PivotalIdsAndTheReplyWithoutThem) {
    // In the first case the ids stop at the line break, yet the remaining text loses that line
    // break too. Without a blank after the colon, the label stays in the id. For "pivotal ids:
    // none" the match is the label and its blank, hence one empty id instead of an empty list.
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> ids;
        std::string rest;
    } cases[] = {
        {"two ids",
         "pivotal ids: 12, 15\n<explanation>x</explanation>",
         {"12", "15"},
         "<explanation>x</explanation>"},
        {"no blank after the colon", "pivotal ids:12\nrest", {"pivotal ids:12"}, "rest"},
        {"none", "just text", {}, "just text"},
        {"the label with a blank only", "pivotal ids: none", {""}, "none"},
        {"every line removed, the first read", "a pivotal ids: 1\nb pivotal ids: 2\n", {"1"}, "a b "},
    };
    // Both functions get the same reply, since they differ in reach: in the last case pivotalIds
    // reads the first label only, while withoutPivotalIds removes both.
    for (const auto& c : cases) {
        EXPECT_EQ(SubtaskExecutor::pivotalIds(c.reply), c.ids) << c.name;
        EXPECT_EQ(SubtaskExecutor::withoutPivotalIds(c.reply), c.rest) << c.name;
    }
}

TEST(SubtaskRules, FailureTextsSteerTheLoop) {
    // The two spellings of the frame marker differ only in case and land in different classes,
    // which pins that match as case-sensitive. The cancellation texts start with capitals or
    // contain them and still match. An unknown error counts as userCancel because its text also
    // says "Disengaging".
    struct Case {
        std::string message;
        ScriptFailureKind kind;
    } cases[] = {
        {"Request cancelled by server", ScriptFailureKind::userCancel},
        {"Disengaged agent per user request.", ScriptFailureKind::userCancel},
        {"An unknown error happened. Disengaging the agent.", ScriptFailureKind::userCancel},
        {"Error: AX-HTML-element-frame-mismatch at line 3", ScriptFailureKind::frameMismatch},
        {"error: ax-html-element-frame-mismatch", ScriptFailureKind::other},
        {"Reached maximum number of steps.", ScriptFailureKind::stepLimit},
        {"ReferenceError: Can't find variable: foo", ScriptFailureKind::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubtaskExecutor::classifyFailure(c.message), c.kind) << c.message;
}

TEST(SubtaskRules, PauseAfterAnActionDefaultsAndIsClamped) {
    using std::chrono::microseconds;
    // Values are microseconds: unset gives half a second, and 5,000,000,000 is cut to one minute.
    // The 0 case keeps a configured zero apart from an unset value.
    struct Case {
        std::optional<std::int64_t> configured;
        microseconds pause;
    } cases[] = {
        {std::nullopt, microseconds(500000)},
        {0, microseconds(0)},
        {-5, microseconds(0)},
        {1200, microseconds(1200)},
        {5000000000LL, microseconds(60000000)},
    };
    // The -1 stands for an unset value in the failure message only and plays no part in the
    // comparison.
    for (const auto& c : cases)
        EXPECT_EQ(SubtaskExecutor::actionPause(c.configured), c.pause) << c.configured.value_or(-1);
}

TEST(SubtaskRules, ReturnTestNeedsTheWholeWord) {
    // "returnValue" fails at the end of the word and "noreturn" at its start. The last code ends
    // right after the word, so the end of the text has to count as a border. A "return" in a
    // comment counts as well.
    struct Case {
        std::string code;
        bool returns;
    } cases[] = {
        {"let returnValue = 1", false}, {"return x;", true},      {"click(\"Go\") // return later", true},
        {"noreturn()", false},          {"x = 1;\nreturn", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubtaskExecutor::hasReturnStatement(c.code), c.returns) << c.code;
}

TEST(SubtaskRules, HistoryBlocks) {
    // Here the outcome sits on lines of its own and is always written.
    EXPECT_EQ(SubtaskExecutor::actionHistoryBlock(0, "reply", "fail"),
              "<step 0>\n<action>\nreply\n</action>\n<outcome>\nfail\n</outcome>\n</step 0>");
    // On success the note "success" must not appear anywhere in the block.
    EXPECT_EQ(SubtaskExecutor::verifierHistoryBlock(1, "reply", "success", OutcomeType::success),
              "<step 1>\n<action>\nreply\n</action>\n</step 1>");
    // On failure the outcome follows the closing action tag with no line break between them,
    // unlike in actionHistoryBlock.
    EXPECT_EQ(SubtaskExecutor::verifierHistoryBlock(2, "reply", "fail", OutcomeType::failure),
              "<step 2>\n<action>\nreply\n</action><outcome>fail</outcome>\n</step 2>");
}

TEST(SubtaskRules, ErrorCounterCountsTheSameFailureInARow) {
    // With a tolerance of 3, two equal failures are still within it and the third is not, so the
    // count has to stay below the tolerance. A different text sets the count to 1, not 0, because
    // it is itself a failure.
    struct Case {
        const char* name;
        std::vector<std::string> failures;
        int count;
        bool withinToleranceOf3;
    } cases[] = {
        {"none", {}, 0, true},
        {"the same twice", {"verification failure", "verification failure"}, 2, true},
        {"the same three times",
         {"verification failure", "verification failure", "verification failure"},
         3,
         false},
        {"another text starts again", {"verification failure", "verification failure", "other"}, 1, true},
    };
    for (const auto& c : cases) {
        // A new handler for each case, as the count carries over from one record() to the next.
        SubtaskErrorHandler handler{std::nullopt, 0, 3};
        for (const auto& failure : c.failures)
            handler.record(failure);
        EXPECT_EQ(handler.count, c.count) << c.name;
        EXPECT_EQ(handler.withinTolerance(), c.withinToleranceOf3) << c.name;
    }
}

TEST(SubtaskRules, EachCreatorGetsItsRow) {
    // The numbers all differ, so a row that read the wrong field would show: 200 belongs to the
    // session, and 7, 40 and 3 to the runner.
    SubtaskCreatorState state;
    state.mode = ControlMode::foreground;
    state.sessionMaxSteps = 200;
    state.runnerStep = 7;
    state.runnerMaxSteps = 40;
    state.runnerMaxSubtaskPlanningIterations = 3;
    // The two session rows start at step 0 with the session's limit, and planSubtask carries on
    // with the runner's three numbers. planAsyncSubtask takes none of them: it starts at 0 with 30
    // steps and no iteration limit. The first and last rows are in the background although the
    // state says foreground.
    struct Case {
        SubtaskCreator creator;
        ControlMode mode;
        AgentType type;
        int step;
        int maxSteps;
        std::optional<int> iterations;
        bool async;
    } cases[] = {
        {SubtaskCreator::sessionBackgroundOrvane, ControlMode::background, AgentType::S0Worker, 0, 200,
         std::nullopt, false},
        {SubtaskCreator::sessionS1Worker, ControlMode::foreground, AgentType::S0Worker, 0, 200, std::nullopt,
         false},
        {SubtaskCreator::planSubtask, ControlMode::foreground, AgentType::S1Worker, 7, 40, 3, false},
        {SubtaskCreator::planAsyncSubtask, ControlMode::background, AgentType::S1Worker, 0, 30, std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        const auto parts = SubtaskExecutorParts::forCreator(c.creator, state);
        // The enum is turned into a number so that a failure message can name the row.
        const auto name = static_cast<int>(c.creator);
        EXPECT_EQ(parts.mode, c.mode) << name;
        EXPECT_EQ(parts.agentType, c.type) << name;
        EXPECT_EQ(parts.step, c.step) << name;
        EXPECT_EQ(parts.maxSteps, c.maxSteps) << name;
        EXPECT_EQ(parts.maxSubtaskPlanningIterations, c.iterations) << name;
        EXPECT_EQ(parts.isAsyncSubtask, c.async) << name;
        // The tolerance is the same for all four creators, so it is checked here and not listed in
        // the table.
        EXPECT_EQ(parts.tolerance, 1) << name;
    }
}

} // namespace
} // namespace kv::app

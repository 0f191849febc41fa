/*
 * Checks the field's rules in two layers: the layout and completion functions by tables of cases,
 * and the model against a fake tab, speech input and timers. In the fixture nothing posted runs
 * until tasks.drain and no delay passes until timers.advance, so a test can look at the state
 * between a handler and the work it queued. The last two tests call stopTree directly, on a tab
 * with 1200 children and on a cycle.
 */
#include "app/chat/MainInputFieldModel.h"
#include "app/chat/fake/FakeChatTab.h"
#include "app/ui/fake/ManualTimers.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(MainInputFieldState, LayoutFollowsTheStateTable) {
    struct Case {
        const char* name;
        InputFieldFacts facts;
        InputFieldLayout expected;
    };
    // Fields left out keep their defaults, and whole layouts are compared, so a part that shows
    // when it shouldn't also fails the case.
    const Case cases[] = {
        {"agent running",
         {.agentRunning = true, .query = "x"},
         {.spacer = true, .action = ActionButton::stop}},
        {"idle, empty field", {}, {.dictation = DictationIcon::mic}},
        {"typing, no match", {.query = "wea"}, {.action = ActionButton::send}},
        {"typing, partial match",
         {.query = "wea", .bestMatchTitle = "Weather in Paris"},
         {.hint = HintBadge::autocomplete, .action = ActionButton::send}},
        {"text equals the title ignoring case",
         {.query = "weather in paris", .bestMatchTitle = "Weather in Paris"},
         {.hint = HintBadge::replay, .replay = true, .action = ActionButton::send}},
        {"dictating, nothing heard yet", {.isRecording = true}, {.dictation = DictationIcon::checkmark}},
        {"dictating with text",
         {.query = "hello", .isRecording = true},
         {.dictation = DictationIcon::checkmark, .action = ActionButton::send}},
        {"match but empty text: no hint", {.bestMatchTitle = "Weather"}, {.dictation = DictationIcon::mic}},
        {"line break aligns to the bottom",
         {.query = "a\nb"},
         {.action = ActionButton::send, .alignBottom = true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inputFieldLayout(c.facts), c.expected) << c.name;
}

TEST(MainInputFieldState, CompletionTakesAtMostThirtyCharactersAfterTheTypedCount) {
    struct Case {
        const char* name;
        std::string query;
        std::string title;
        std::string completion;
    };
    // The thirty-character case skips the one typed "a", takes the next thirty digits and drops
    // "XYZ". The family emoji is several code points but one character, so typing it moves the
    // start by one.
    const Case cases[] = {
        {"prefix", "Wea", "Weather", "ther"},
        {"title not starting with the text", "xyz", "Weather", "ther"},
        {"already complete", "Weather", "Weather", ""},
        {"text longer than the title: clamped", "Weather report today", "Weather", ""},
        {"thirty characters at most", "a", "a123456789012345678901234567890XYZ",
         "123456789012345678901234567890"},
        {"graphemes, not bytes", "é", "éclair 👩‍👩‍👧 ok", "clair 👩‍👩‍👧 ok"},
        {"a family emoji counts once", "👩‍👩‍👧", "👩‍👩‍👧x", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(completionText(c.query, c.title), c.completion) << c.name;
        EXPECT_EQ(hintText(c.query, c.title), c.query + c.completion) << c.name;
    }
}

// Holds one model with everything it refers to. field comes last, so the objects behind its
// references are built before it and destroyed after it.
struct FieldFixture : ::testing::Test {
    std::shared_ptr<FakeChatTab> tab = std::make_shared<FakeChatTab>();
    platform::Published<std::optional<SavedAction>> bestMatch;
    FakeSpeechRecognizer speech;
    ManualTimers timers;
    ManualTasks tasks;
    int chatShown = 0;
    std::vector<std::string> logs;
    MainInputFieldModel field{tab,
                              {.bestMatch = bestMatch,
                               .speech = speech,
                               .timers = timers,
                               .post = tasks.poster(),
                               .showChat = [this] { ++chatShown; },
                               .log = [this](const std::string& line) { logs.push_back(line); }}};
};

TEST_F(FieldFixture, QueryIsMirroredIntoTheTabWithTheBestMatchLogged) {
    field.query.set("wea");
    EXPECT_EQ(tab->queryValue.get(), "wea");
    // Changing the match alone logs nothing; the second line comes from the next edit of the
    // query.
    bestMatch.set(SavedAction{"1", "Weather"});
    field.query.set("weat");
    EXPECT_EQ(logs, (std::vector<std::string>{"best match message: nil", "best match message: Weather"}));
}

TEST_F(FieldFixture, TabCompletesExactlyTheHint) {
    // There is no best match yet, so the key is reported as not handled.
    EXPECT_EQ(field.complete(), MainInputFieldModel::KeyResult::notHandled);
    bestMatch.set(SavedAction{"1", "Weather in Paris"});
    field.query.set("wea");
    EXPECT_EQ(field.complete(), MainInputFieldModel::KeyResult::handled);
    // Three typed characters skip "Wea" and append "ther in Paris". The small w the user typed
    // stays, so text and title differ only in case and the badge turns to replay.
    EXPECT_EQ(field.query.get(), "weather in Paris");
    EXPECT_EQ(field.layout().hint, HintBadge::replay);
    // Nothing is left to append, yet the key still counts as handled.
    EXPECT_EQ(field.complete(), MainInputFieldModel::KeyResult::handled);
    EXPECT_EQ(field.query.get(), "weather in Paris");
}

TEST_F(FieldFixture, SendEmptiesTheFieldFirstAndReadsTheBestMatchWhenTheTaskRuns) {
    // Two spaces are enough to send: the text goes out untrimmed.
    field.query.set("  ");
    bestMatch.set(SavedAction{"1", "Old"});
    field.send();
    EXPECT_EQ(field.query.get(), "");
    EXPECT_EQ(tab->queryValue.get(), "");
    EXPECT_FALSE(tab->blank);
    EXPECT_EQ(chatShown, 1);
    EXPECT_TRUE(tab->sent.empty());
    // The match changes between queueing and running, and the task must pick up the new one.
    bestMatch.set(SavedAction{"2", "New"});
    tasks.drain();
    ASSERT_EQ(tab->sent.size(), 1u);
    EXPECT_EQ(tab->sent[0], (FakeChatTab::Sent{"  ", SavedAction{"2", "New"}}));
}

TEST_F(FieldFixture, ReplaySendsTheTabQueryWithoutAnActionAndKeepsTheField) {
    field.query.set("Weather");
    field.replay();
    EXPECT_EQ(field.query.get(), "Weather");
    EXPECT_EQ(tab->queryValue.get(), "");
    EXPECT_EQ(chatShown, 0);
    tasks.drain();
    EXPECT_EQ(tab->sent, (std::vector<FakeChatTab::Sent>{{"Weather", std::nullopt}}));
}

TEST_F(FieldFixture, DictationStopsAfterOneSecondWithTheTranscript) {
    field.toggleDictation();
    EXPECT_TRUE(field.isRecording.get());
    tasks.drain();
    EXPECT_EQ(speech.starts, 1);
    speech.transcript.set("open the");
    EXPECT_EQ(field.query.get(), "open the");
    field.toggleDictation();
    EXPECT_FALSE(field.isRecording.get());
    // This arrives inside the one-second wait. It isn't copied now, but the speech input holds it
    // for the timer to read.
    speech.transcript.set("open the pricing page");
    EXPECT_EQ(field.query.get(), "open the"); // not recording: ignored
    field.query.set("typed meanwhile");
    // One millisecond short of dictationStopDelay nothing has changed; the next one fires the
    // timer, which replaces the text typed in between.
    timers.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(field.query.get(), "typed meanwhile");
    timers.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(field.query.get(), "open the pricing page");
    EXPECT_EQ(tab->queryValue.get(), "open the pricing page");
    // The timer only queues the stop, so it is counted after a drain.
    tasks.drain();
    EXPECT_EQ(speech.stops, 1);
}

TEST_F(FieldFixture, AFailedDictationIsAProblemBesideTheMicrophoneAndLeavesTheField) {
    std::vector<std::string> problems;
    field.dictationProblem.changed().connect([&](const std::string& text) { problems.push_back(text); });
    // The model isn't recording, so onProblem drops this one.
    speech.problem.set("Can't initialize speech recognizer. Install it.");
    EXPECT_TRUE(problems.empty()) << "a failure before any dictation is nobody's business yet";
    field.query.set("typed first");
    field.toggleDictation();
    tasks.drain();
    speech.problem.set("Recognizer is unavailable. No microphone was found: connect one and try again.");
    EXPECT_FALSE(field.isRecording.get());
    EXPECT_EQ(problems,
              std::vector<std::string>{
                  "Recognizer is unavailable. No microphone was found: connect one and try again."});
    // Two seconds is past the stop delay: no timer is left to write over the typed text.
    timers.advance(std::chrono::seconds(2));
    EXPECT_EQ(field.query.get(), "typed first");
    EXPECT_EQ(tab->queryValue.get(), "typed first");
}

TEST_F(FieldFixture, SendWhileDictatingStopsWithoutCopyingTheTranscript) {
    field.toggleDictation();
    speech.transcript.set("hello");
    // The transcript already in the field is what gets sent; the longer one that follows comes
    // after isRecording is cleared and is ignored.
    field.send();
    EXPECT_FALSE(field.isRecording.get());
    speech.transcript.set("hello there");
    tasks.drain();
    EXPECT_EQ(speech.stops, 1);
    EXPECT_EQ(field.query.get(), "");
    EXPECT_EQ(tab->sent.at(0).text, "hello");
    // send starts no timer, so waiting longer than the delay brings nothing back.
    timers.advance(std::chrono::seconds(2));
    EXPECT_EQ(field.query.get(), "");
}

TEST_F(FieldFixture, StopPostsCancelOnlyIntoRunningTabsAndCancelsEveryTask) {
    auto running = std::make_shared<FakeChatTab>();
    running->running.set(true);
    auto idle = std::make_shared<FakeChatTab>();
    auto grandchild = std::make_shared<FakeChatTab>();
    grandchild->running.set(true);
    // The running grandchild hangs below an idle child, so the walk has to go on through tabs that
    // aren't running.
    idle->kids = {grandchild};
    tab->kids = {running, idle};
    tab->running.set(true);
    field.stop();
    EXPECT_TRUE(tab->appended.empty()); // posted, not yet run
    tasks.drain();
    struct Case {
        const char* name;
        FakeChatTab& tab;
        std::size_t cancels;
    };
    const Case cases[] = {{"the tab", *tab, 1},
                          {"running child", *running, 1},
                          {"idle child", *idle, 0},
                          {"running grandchild", *grandchild, 1}};
    for (const auto& c : cases) {
        EXPECT_FALSE(c.tab.running.get()) << c.name;
        // Idle tabs are cancelled too; only the "Cancel." item depends on running.
        EXPECT_EQ(c.tab.cancelCount, 1) << c.name;
        ASSERT_EQ(c.tab.appended.size(), c.cancels) << c.name;
        if (c.cancels) {
            EXPECT_EQ(c.tab.appended[0].message, "Cancel.");
            EXPECT_EQ(c.tab.appended[0].owner, DebugOutputItemOwner::user);
            EXPECT_EQ(c.tab.appended[0].type.kind, DebugOutputItemKind::regular);
            EXPECT_FALSE(c.tab.appended[0].type.feedback.has_value());
        }
    }
}

TEST(MainInputFieldStop, WalkStopsAtOneThousandSubTabs) {
    auto root = std::make_shared<FakeChatTab>();
    std::vector<std::shared_ptr<FakeChatTab>> all;
    for (int i = 0; i < 1200; ++i) {
        all.push_back(std::make_shared<FakeChatTab>());
        root->kids.push_back(all.back());
    }
    ManualTasks tasks;
    // The root is stopped but not counted, so the thousand are children 0 to 999, and the child at
    // index 1000 is the first left alone.
    EXPECT_EQ(MainInputFieldModel::stopTree(root, tasks.poster()), stopWalkLimit);
    EXPECT_EQ(all[999]->cancelCount, 1);
    EXPECT_EQ(all[1000]->cancelCount, 0);
}

TEST(MainInputFieldStop, ACycleInTheTreeEndsAtTheLimit) {
    auto a = std::make_shared<FakeChatTab>();
    auto b = std::make_shared<FakeChatTab>();
    a->kids = {b};
    b->kids = {a};
    ManualTasks tasks;
    // From a the walk reaches b, then a, then b again; with no record of tabs seen, only the limit
    // ends it.
    EXPECT_EQ(MainInputFieldModel::stopTree(a, tasks.poster()), stopWalkLimit);
    a->kids.clear(); // break the cycle so both go
}

} // namespace
} // namespace kv::app

/*
 * Checks where a text or a given item ends up when it is sent through addMonologueMessage or
 * logAgentMessage: the tab's chat, its active monologue, the external client, the parent's
 * conversation, the error log and the last trajectory step. The table tests describe a starting
 * state as a Scenery, build it as a Scene on fake tabs with a manual scheduler, make one call,
 * settle, and compare the Outcome that observe collects. Settling has to come before observing,
 * because chat changes go through a queue and other work waits in the scheduler. The remaining
 * tests use a Scene directly to look at item types, code, repeated lines and trajectory steps.
 */
#include "app/conversation/ActionManager.h"

#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeTab;
using testing::ManualScheduler;
using Owner = DebugOutputItemOwner;
using Kind = DebugOutputItemKind;

// The debug log is the only evidence of forwarding these tests use; observe looks for an entry
// equal to this whole text, so rewording the logged line would make each expected forward read as
// false.
constexpr const char* responseLine = "sending external response with com.kevolta.KevoltaBrowser.response";

// The case tables fill this by position: chat, external, withParent, parentMonologue. For example
// {Chat::empty, false, true} is a sub-tab with an empty chat, no external command and no monologue
// id to repeat into. Reordering the fields would silently change the meaning of the rows, since
// three of them are bools.
struct Scenery {
    enum class Chat { empty, oneMessage, activeMonologue, mergeableAgentMessage };
    Chat chat = Chat::oneMessage;
    bool external = false;        // the tab was addressed by an external command
    bool withParent = false;      // the tab is a sub-tab
    bool parentMonologue = false; // the sub-tab repeats into a monologue of the parent
};

// Parent and tab share one scheduler, so running it advances the work of both conversations.
struct Scene {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeTab> parent;
    std::shared_ptr<FakeTab> tab;
    std::string monologueID;       // the tab's active monologue, when set up
    std::string parentMonologueID; // the parent's monologue

    explicit Scene(const Scenery& s) {
        ConversationServices services;
        services.scheduler = scheduler;
        // The parent has to exist before the tab, which receives it on creation. Its chat starts
        // as one monologue item whose message is empty and whose only line is "p0"; that is why an
        // untouched parent is expected as {""} and {"p0"}.
        if (s.withParent) {
            parent = FakeTab::make(services);
            parentMonologueID = parent->actionManager()->startMonologue("Parent", std::string("p0"));
        }
        tab = FakeTab::make(services, parent);
        tab->setApiRequest(s.external);
        // With parentMonologue set but withParent not, the tab gets an id although it has no
        // parent, which is the combination that leads addMonologueMessage to its "parent is nil"
        // error.
        if (s.parentMonologue)
            tab->actionManager()->setMonologueIDInParentTab(parentMonologueID.empty() ? "MISSING"
                                                                                      : parentMonologueID);
        auto& m = *tab->actionManager();
        switch (s.chat) {
        case Scenery::Chat::empty:
            break;
        case Scenery::Chat::oneMessage:
            // Stored as "hello\n". It makes the chat non-empty without giving it a monologue, the
            // state in which monologue text logs an error before it becomes a message.
            m.addMonologueMessage({.text = "hello", .owner = Owner::user});
            break;
        case Scenery::Chat::activeMonologue:
            // The item's own message stays empty, so cases built on this state expect "" in
            // messages and "first" as the first monologue line.
            monologueID = m.startMonologue("Work", std::string("first"));
            break;
        case Scenery::Chat::mergeableAgentMessage:
            // Merging needs the permission of the earlier item as well as the new one, so this one
            // allows it and each case varies the second message.
            m.addMonologueMessage({.text = "part one", .owner = Owner::agent, .allowMerge = true});
            break;
        }
        // Leaves nothing of the setup pending, so that a case observes only the effects of its own
        // call on top of a finished state.
        settle();
    }

    // One round drains the change queues of both conversations and then runs the scheduler. The
    // rounds repeat because work run by the scheduler may queue further changes, which the next
    // round picks up.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            tab->actionManager()->waitForChatChanges();
            if (parent)
                parent->actionManager()->waitForChatChanges();
            scheduler->runUntilQuiet(10ms);
        }
    }
    // Reads the store and not the published list, so the results do not depend on the pacing of
    // publications.
    std::vector<DebugOutputItem> items() const { return tab->actionManager()->debugOutputManager().items(); }
    std::vector<DebugOutputItem> parentItems() const {
        return parent ? parent->actionManager()->debugOutputManager().items()
                      : std::vector<DebugOutputItem>{};
    }
};

struct Outcome {
    std::vector<std::string> messages;       // messages of the tab's items, in order
    std::vector<std::string> monologue;      // lines of the tab's monologue (when set up)
    std::vector<std::string> parentMessages; // messages of the parent's items
    std::vector<std::string> parentMonologue;
    bool forwarded = false;
    std::vector<std::string> errors;
};

// Both monologue fields stay empty unless an item carries the id the scene remembered, so a case
// without a monologue simply expects an empty list.
Outcome observe(const Scene& scene, const ScopedLoggerCapture& log) {
    Outcome o;
    for (const auto& item : scene.items()) {
        o.messages.push_back(item.message);
        if (item.id == scene.monologueID)
            o.monologue = item.monologue;
    }
    for (const auto& item : scene.parentItems()) {
        o.parentMessages.push_back(item.message);
        if (item.id == scene.parentMonologueID)
            o.parentMonologue = item.monologue;
    }
    const auto debug = log.texts(LogLevel::debug);
    // The whole text must match, and one entry is enough: forwarding the same message twice would
    // also read as true.
    o.forwarded = std::find(debug.begin(), debug.end(), responseLine) != debug.end();
    o.errors = log.texts(LogLevel::error);
    return o;
}

// The message has no trailing newline, unlike those built from a text, so expecting "given" also
// shows that the item was stored as it came. The fixed id plays no part in the comparisons.
DebugOutputItem givenItem() {
    DebugOutputItem item = DebugOutputItem::fresh();
    item.id = "GIVEN";
    item.message = "given";
    return item;
}

// Each row runs a single call against a fresh scene. The rows cover the exits of
// addMonologueMessage in turn: the active monologue, a given item, a missing owner, merging with
// the last message or adding a new one, and then the repeat in the parent.
TEST(ActionManagerMessages, AddMonologueMessageRoutesByTypeMergeExternalClientAndParent) {
    using Chat = Scenery::Chat;
    using M = ActionManager::MonologueMessage;
    const DebugOutputItemType monologue = DebugOutputItemType::of(Kind::monologue);
    // The rows are positional, with the expected columns after the message. In the first row the
    // tab has an external command, yet forwarded is false: "step" joins "first" in the monologue
    // and the call returns before it reaches the client. In the second row there is no monologue,
    // so the same text becomes "step\n" after "hello\n", is forwarded, and leaves one logged
    // error.
    struct Case {
        const char* name;
        Scenery setup;
        M message;
        std::vector<std::string> messages;
        std::vector<std::string> monologue;
        bool forwarded;
        std::vector<std::string> parentMessages;
        std::vector<std::string> parentMonologue;
        std::vector<std::string> errors;
    } cases[] = {
        {"monologue text lands in the active monologue, not forwarded",
         {Chat::activeMonologue, true},
         M{.text = "step", .owner = Owner::agent, .type = monologue},
         {""},
         {"first", "step"},
         false,
         {},
         {},
         {}},
        {"monologue text without an active monologue becomes a message",
         {Chat::oneMessage, true},
         M{.text = "step", .owner = Owner::agent, .type = monologue},
         {"hello\n", "step\n"},
         {},
         true,
         {},
         {},
         {"No monologue found, print to console directly"}},
        {"monologue text on an empty chat becomes a message without a log",
         {Chat::empty},
         M{.text = "step", .owner = Owner::agent, .type = monologue},
         {"step\n"},
         {},
         false,
         {},
         {},
         {}},
        {"two mergeable agent messages become one",
         {Chat::mergeableAgentMessage, true},
         M{.text = "part two", .owner = Owner::agent, .allowMerge = true},
         {"part one\n\npart two\n"},
         {},
         true,
         {},
         {},
         {}},
        {"a message that does not allow merging is new",
         {Chat::mergeableAgentMessage},
         M{.text = "part two", .owner = Owner::agent},
         {"part one\n", "part two\n"},
         {},
         false,
         {},
         {},
         {}},
        {"a user's message never merges into an agent's",
         {Chat::mergeableAgentMessage},
         M{.text = "mine", .owner = Owner::user, .allowMerge = true},
         {"part one\n", "mine\n"},
         {},
         false,
         {},
         {},
         {}},
        {"an error message is a regular item",
         {Chat::empty},
         M{.text = "bad", .owner = Owner::agent, .type = DebugOutputItemType::of(Kind::error)},
         {"bad\n"},
         {},
         false,
         {},
         {},
         {}},
        {"a given agent item is repeated in the parent",
         {Chat::empty, false, true},
         M{.item = givenItem(), .owner = Owner::agent},
         {"given"},
         {},
         false,
         {"", "given"},
         {"p0"},
         {}},
        {"a given user item stays in the tab",
         {Chat::empty, false, true},
         M{.item = givenItem(), .owner = Owner::user},
         {"given"},
         {},
         false,
         {""},
         {"p0"},
         {}},
        {"a given item does not pass an active monologue",
         {Chat::activeMonologue},
         M{.item = givenItem(), .owner = Owner::agent, .type = monologue},
         {""},
         {"first"},
         false,
         {},
         {},
         {}},
        {"repeated into the parent's monologue",
         {Chat::empty, false, true, true},
         M{.text = "found it", .owner = Owner::agent, .repeatInParent = true},
         {"found it\n"},
         {},
         false,
         {""},
         {"p0", "found it"},
         {}},
        {"no parent monologue id: the parent is left alone",
         {Chat::empty, false, true, false},
         M{.text = "found it", .owner = Owner::agent, .repeatInParent = true},
         {"found it\n"},
         {},
         false,
         {""},
         {"p0"},
         {}},
        {"a parent monologue id without a parent tab",
         {Chat::empty, false, false, true},
         M{.text = "found it", .owner = Owner::agent, .repeatInParent = true},
         {"found it\n"},
         {},
         false,
         {},
         {},
         {"Trying to append to parent monologue but parent is nil."}},
        {"a user's text is never repeated in the parent",
         {Chat::empty, false, true, true},
         M{.text = "mine", .owner = Owner::user, .repeatInParent = true},
         {"mine\n"},
         {},
         false,
         {""},
         {"p0"},
         {}},
        {"without an owner nothing happens",
         {Chat::empty, true},
         M{.text = "orphan"},
         {},
         {},
         false,
         {},
         {},
         {}},
    };
    for (auto& c : cases) {
        Scene scene(c.setup);
        // Opened after the scene is built, because in an external tab the setup's own "hello" or
        // "part one" is forwarded too and must not count as the result of the case.
        ScopedLoggerCapture log;
        scene.tab->actionManager()->addMonologueMessage(c.message);
        scene.settle();
        const Outcome o = observe(scene, log);
        EXPECT_EQ(o.messages, c.messages) << c.name;
        // The case name is printed on failure, as the loop runs all rows from the same lines.
        EXPECT_EQ(o.monologue, c.monologue) << c.name;
        EXPECT_EQ(o.forwarded, c.forwarded) << c.name;
        EXPECT_EQ(o.parentMessages, c.parentMessages) << c.name;
        EXPECT_EQ(o.parentMonologue, c.parentMonologue) << c.name;
        // Compared as a complete list, so an unexpected error fails a row just as a missing one
        // does.
        EXPECT_EQ(o.errors, c.errors) << c.name;
    }
}

// The second message asks for the loading kind, but the stored kind is regular: the requested type
// only decides whether a text goes to the monologue. Its code "click(1)" is found in the text of
// the item's type.
TEST(ActionManagerMessages, NewMessagesAreRegularAgentItemsCarryingFeedbackAndCode) {
    Scene scene({Scenery::Chat::empty});
    auto& m = *scene.tab->actionManager();
    m.addMonologueMessage({.text = "plain", .owner = Owner::agent});
    m.addMonologueMessage({.text = "with feedback",
                           .owner = Owner::agent,
                           .type = DebugOutputItemType::of(Kind::loading),
                           .feedbackInfo = ActionManager::FeedbackInfo{"s1", "q", "t", {}, "a"},
                           .code = "click(1)"});
    scene.settle();
    const auto items = scene.items();
    // An assertion and not an expectation, since the lines below index both items.
    ASSERT_EQ(items.size(), 2u);
    // Equality with a bare regular type shows that neither feedback nor code was attached to the
    // plain message.
    EXPECT_EQ(items[0].type, DebugOutputItemType::regular());
    EXPECT_EQ(items[1].type.kind, Kind::regular);
    EXPECT_TRUE(items[1].type.feedback.has_value());
    EXPECT_EQ(items[1].type.text, "click(1)");
}

TEST(ActionManagerMessages, LogAgentMessageSpeaksIntoTheMonologueOrANewMessage) {
    using Chat = Scenery::Chat;
    // The same layout as the table above, but with the two flags of logAgentMessage in place of a
    // message and no column for errors. The first row shows the difference from
    // addMonologueMessage: the line lands in the monologue and is forwarded as well, because
    // forwarding comes first here. In the row that repeats into the parent, the tab knows no
    // monologue id; the parent finds its own last active monologue.
    struct Case {
        const char* name;
        Scenery setup;
        bool repeatInParent, useMonologue;
        std::vector<std::string> messages;
        std::vector<std::string> monologue;
        bool forwarded;
        std::vector<std::string> parentMessages;
        std::vector<std::string> parentMonologue;
    } cases[] = {
        {"into the active monologue, forwarded all the same",
         {Chat::activeMonologue, true},
         false,
         true,
         {""},
         {"first", "I should say: \n found it"},
         true,
         {},
         {}},
        {"no monologue wanted: a new message",
         {Chat::activeMonologue},
         false,
         false,
         {"", "found it\n"},
         {"first"},
         false,
         {},
         {}},
        {"no active monologue: a new message", {Chat::empty}, false, true, {"found it\n"}, {}, false, {}, {}},
        {"repeated into the parent's own monologue",
         {Chat::empty, false, true},
         true,
         true,
         {"found it\n"},
         {},
         false,
         {""},
         {"p0", "I should say: \n found it"}},
        {"not repeated unless asked",
         {Chat::empty, false, true},
         false,
         true,
         {"found it\n"},
         {},
         false,
         {""},
         {"p0"}},
    };
    for (const auto& c : cases) {
        Scene scene(c.setup);
        ScopedLoggerCapture log;
        scene.tab->actionManager()->logAgentMessage("found it", c.repeatInParent, c.useMonologue);
        scene.settle();
        const Outcome o = observe(scene, log);
        EXPECT_EQ(o.messages, c.messages) << c.name;
        EXPECT_EQ(o.monologue, c.monologue) << c.name;
        EXPECT_EQ(o.forwarded, c.forwarded) << c.name;
        EXPECT_EQ(o.parentMessages, c.parentMessages) << c.name;
        EXPECT_EQ(o.parentMonologue, c.parentMonologue) << c.name;
    }
}

// Two separate scenes: one with an active monologue for the repeated line, and one with an empty
// chat, where the message becomes an item of its own.
TEST(ActionManagerMessages, SpokenLinesWithoutPunctuationRepeatAndTheMessageCarriesTheCode) {
    Scene scene({Scenery::Chat::activeMonologue});
    auto& m = *scene.tab->actionManager();
    m.logAgentMessage("checking the page");
    m.logAgentMessage("checking the page");
    scene.settle();
    // "first" and the two identical spoken lines make three; the second one is neither dropped nor
    // joined to the one before.
    EXPECT_EQ(scene.items()[0].monologue.size(), 3u);

    Scene plain({Scenery::Chat::empty});
    // Set before the call, because the message takes the code as it stands when logAgentMessage
    // runs.
    plain.tab->actionManager()->code.set("open(\"x\")");
    plain.tab->actionManager()->logAgentMessage("done");
    plain.settle();
    ASSERT_EQ(plain.items().size(), 1u);
    EXPECT_EQ(plain.items()[0].type.text, "open(\"x\")");
    EXPECT_EQ(plain.items()[0].owner, Owner::agent);
}

TEST(ActionManagerMessages, MessagesAreRecordedInTheLastTrajectoryStep) {
    Scene scene({Scenery::Chat::activeMonologue});
    auto& m = *scene.tab->actionManager();
    // No step exists yet, so this text goes to the chat alone and does not turn up in the step
    // added next.
    m.addMonologueMessage({.text = "not recorded", .owner = Owner::agent});
    m.addTrajectoryStep("assistant", std::nullopt, {});
    m.addMonologueMessage(
        {.text = "a", .owner = Owner::agent, .type = DebugOutputItemType::of(Kind::monologue)});
    m.logAgentMessage("b");
    m.addMonologueMessage({.text = "c"}); // dropped for the chat, but the step has it
    // Read without settling, unlike the chat: the test relies on each text being in the step by
    // the time its call returns.
    const auto steps = m.trajectory();
    ASSERT_EQ(steps.size(), 1u);
    // The order is that of the calls, whichever way each text took: "a" through the monologue
    // type, "b" as a spoken line without its prefix, and "c" although the chat refused it.
    EXPECT_EQ(steps[0].messages, (std::vector<std::string>{"a", "b", "c"}));
}

} // namespace
} // namespace kv::app

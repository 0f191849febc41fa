/*
 * Checks ActionManager from the outside: what it stores, what it publishes to listeners and when,
 * and what it logs. A change travels in two stages, first through a queue into the chat store and
 * then, on the scheduler, into the published list. A test therefore waits for the queue before it
 * moves the scheduler, and reads the published list only after both. Most tests move time by hand
 * through a Conversation; the last one runs on the real GLib main loop.
 */
#include "app/conversation/ActionManager.h"

#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using testing::ManualScheduler;

// One manager on a hand-driven clock, with the list size of each publication recorded in order.
// The connected lambda holds `this`, so a Conversation has to stay where it was built and can't be
// copied or moved.
struct Conversation {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ActionManager> manager;
    std::vector<std::size_t> publishedSizes;

    Conversation() {
        ConversationServices services;
        services.scheduler = scheduler;
        manager = ActionManager::create(services);
        manager->debugOutputChanged().connect(
            [this](const ActionManager::ItemList& items) { publishedSizes.push_back(items.size()); });
        scheduler->runUntilQuiet(10ms); // the start-up publication
        // Dropping the start-up entry lets a test count from zero: publishedSizes[0] is then the
        // first publication the test itself caused.
        publishedSizes.clear();
    }

    // Lets queued chat changes reach the store, then publishes what is due.
    void settle() {
        // The order matters: run the other way round, the scheduler could go quiet while a change
        // is still in the queue, and the published list would lack it.
        manager->waitForChatChanges();
        scheduler->runUntilQuiet(10ms);
    }

    // The item already carries its id, so a test can note the id before it hands the item over.
    DebugOutputItem message(std::string text) {
        DebugOutputItem item = DebugOutputItem::fresh();
        item.message = std::move(text);
        return item;
    }
};

TEST(ActionManager, StartsWithTheEditorDefaults) {
    Conversation c;
    EXPECT_EQ(c.manager->actionEditorTab.get(), ActionManager::EditorTab::insruction);
    // The enumerator is spelled `insruction`, while the text it maps to is "Instruction"; the two
    // are pinned separately, so changing one doesn't change the other.
    EXPECT_EQ(ActionManager::rawValue(ActionManager::EditorTab::insruction), "Instruction");
    EXPECT_EQ(ActionManager::rawValue(ActionManager::EditorTab::kevolang), "KevoLang");
    EXPECT_FALSE(c.manager->comment.get().has_value());
    EXPECT_FALSE(c.manager->monologueIDInParentTab().has_value());
    EXPECT_TRUE(c.manager->debugOutput().empty());
    EXPECT_TRUE(c.manager->debugVariables.get().empty());
}

TEST(ActionManager, DebugVariablesStartFromTheSharedAgentsScriptVariables) {
    ConversationServices services;
    services.scheduler = std::make_shared<ManualScheduler>();
    services.scriptVariables = [] { return std::map<std::string, std::string>{{"city", "Oslo"}}; };
    // The variables are expected right after create, with no scheduler run in between, so they
    // can't depend on a publication.
    auto manager = ActionManager::create(services);
    EXPECT_EQ(manager->debugVariables.get(), (std::map<std::string, std::string>{{"city", "Oslo"}}));
}

// A burst on a quiet conversation: the first change is published at once, the rest at most once
// more an interval later, the final list is complete and only one pacing timer ever runs.
TEST(ActionManager, BurstOfAppendsIsPublishedAtOnceThenOnceMore) {
    Conversation c;
    ScopedLoggerCapture log;
    // Building the Conversation may already have posted work, so the check further down compares
    // against this count instead of expecting a total of 1.
    const int postsBefore = c.scheduler->postedCount();
    for (int i = 0; i < 30; ++i)
        c.manager->appendChatItem(c.message("m" + std::to_string(i)));
    // All 30 appends are in the store before the scheduler gets to run, which is why the first
    // publication has size 30 and not some smaller number.
    c.manager->waitForChatChanges();
    c.scheduler->runPosted(); // the main thread is free: the first publication happens now
    ASSERT_EQ(c.publishedSizes.size(), 1u);
    EXPECT_EQ(c.publishedSizes[0], 30u);

    // These 70 arrive while the interval opened by the first publication is still running, so they
    // have to wait for its end even though posted work is run.
    for (int i = 30; i < 100; ++i)
        c.manager->appendChatItem(c.message("m" + std::to_string(i)));
    c.manager->waitForChatChanges();
    c.scheduler->runPosted();
    EXPECT_EQ(c.publishedSizes.size(), 1u) << "nothing more before the interval ends";

    c.scheduler->advance(ActionManager::throttleInterval);
    ASSERT_EQ(c.publishedSizes.size(), 2u);
    EXPECT_EQ(c.publishedSizes[1], 100u);
    // The second publication opens another interval. Nothing changes during it, so the timer stops
    // and no third publication follows.
    c.scheduler->advance(ActionManager::throttleInterval);
    EXPECT_EQ(c.scheduler->activeTimers(), 0) << "the pacing ends after one quiet interval";
    EXPECT_EQ(c.publishedSizes.size(), 2u);

    // Only the first publication came through a posted task; the second came from the timer as
    // time advanced.
    EXPECT_EQ(c.scheduler->postedCount() - postsBefore, 1) << "one publishing task for the whole burst";
    EXPECT_EQ(c.scheduler->mostActiveTimers(), 1);
    const auto lines = log.texts(LogLevel::debug);
    // The line is logged once per append, 100 in all against two publications: the pacing holds
    // back publications, not the handling of changes.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "onChange is happening"), 100);

    const auto& published = c.manager->debugOutput();
    ASSERT_EQ(published.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(published[i]->message, "m" + std::to_string(i));
}

// The second round is the real check: once the timer has stopped, a new change must again be
// published at once, as on a fresh conversation. With one append per round the recorded sizes are
// 1 and 2.
TEST(ActionManager, SingleChangeAfterQuietIsVisibleWithoutWaiting) {
    Conversation c;
    for (int round = 0; round < 2; ++round) {
        c.manager->appendChatItem(c.message("x"));
        c.manager->waitForChatChanges();
        c.scheduler->runPosted();
        EXPECT_EQ(c.manager->debugOutput().size(), std::size_t(round + 1)) << round;
        c.scheduler->advance(ActionManager::throttleInterval);
        EXPECT_EQ(c.scheduler->activeTimers(), 0) << round;
    }
    EXPECT_EQ(c.publishedSizes, (std::vector<std::size_t>{1, 2}));
}

TEST(ActionManager, ChangesDuringEveryIntervalArePublishedAtMostOncePerInterval) {
    Conversation c;
    for (int tick = 0; tick < 10; ++tick) {
        for (int i = 0; i < 5; ++i)
            c.manager->appendChatItem(c.message("m"));
        c.manager->waitForChatChanges();
        c.scheduler->advance(ActionManager::throttleInterval);
    }
    c.scheduler->runUntilQuiet(ActionManager::throttleInterval);
    // Ten intervals with at most one publication each, and one more at the edge, give the bound of
    // 11. The count may be lower, but the last publication must hold all 10 * 5 = 50 items.
    EXPECT_LE(c.publishedSizes.size(), 11u);
    EXPECT_EQ(c.publishedSizes.back(), 50u);
    EXPECT_EQ(c.scheduler->mostActiveTimers(), 1);
}

// A publication shares the items a change did not touch, so a view can skip their rows; an earlier
// publication keeps the item as it was.
TEST(ActionManager, PublicationsShareUnchangedItems) {
    Conversation c;
    auto first = c.message("one"), second = c.message("two");
    c.manager->appendChatItem(first);
    c.manager->appendChatItem(second);
    c.settle();
    // Holding this snapshot across the next publication is what makes the comparison possible: it
    // must still show the list as it was before the update.
    const auto before = c.manager->debugOutputSnapshot();
    c.manager->updateItem(second.id, [](DebugOutputItem& item) { item.message += "!"; });
    c.settle();
    const auto after = c.manager->debugOutputSnapshot();
    ASSERT_EQ(after->size(), 2u);
    // Compares addresses, not contents. The untouched first item must be the very same object in
    // both lists, while the changed one must be a new object, or the earlier snapshot would change
    // along with it.
    EXPECT_EQ((*before)[0].get(), (*after)[0].get());
    EXPECT_NE((*before)[1].get(), (*after)[1].get());
    EXPECT_EQ((*before)[1]->message, "two");
    EXPECT_EQ((*after)[1]->message, "two!");
}

// Agent threads append items and at once update them; the queue keeps each conversation's changes in
// call order, so no update arrives before its item.
TEST(ActionManager, UpdatesFromManyThreadsNeverMissTheirItem) {
    Conversation c;
    ScopedLoggerCapture log;
    constexpr int threads = 8, perThread = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Odd rounds get their id from startMonologue, even rounds from a plain appended
                // item, so both ways of creating an item race against updates from the other
                // threads.
                const std::string id = i % 2 ? c.manager->startMonologue("t" + std::to_string(t)) : [&] {
                    auto item = c.message("");
                    // The id has to be copied out before the item is moved into the call.
                    std::string itemId = item.id;
                    c.manager->appendChatItem(std::move(item));
                    return itemId;
                }();
                // Each update adds its own number, so "012" proves both that none was lost and
                // that they ran in call order. `u` is captured by value because the change may run
                // after the loop has moved on.
                for (int u = 0; u < 3; ++u)
                    c.manager->updateItem(id, [u](DebugOutputItem& item) {
                        item.message += std::to_string(u);
                        item.monologue.push_back(std::to_string(u));
                    });
            }
        });
    // Every worker has to finish first; otherwise settle could return while appends are still
    // being made and the count of 8 * 50 = 400 would not hold.
    for (auto& w : workers)
        w.join();
    c.settle();
    const auto items = c.manager->debugOutputManager().items();
    ASSERT_EQ(items.size(), std::size_t(threads * perThread));
    for (const auto& item : items) {
        EXPECT_EQ(item.message, "012");
        EXPECT_EQ(item.monologue, (std::vector<std::string>{"0", "1", "2"}));
    }
    EXPECT_TRUE(log.texts(LogLevel::error).empty());
    EXPECT_EQ(c.manager->debugOutput().size(), items.size());
}

// Each case lists items in append order and names the index of the one to be found, or nothing. In
// the second case the inactive monologue at index 1 is passed over and index 0 is found.
TEST(ActionManager, LastActiveMonologueSkipsInactiveAndSubtaskMonologues) {
    struct Step {
        DebugOutputItemKind kind;
        bool active;
    };
    struct Case {
        const char* name;
        std::vector<Step> items;
        std::optional<int> expected; // index of the item found
    } cases[] = {
        {"no monologue", {{DebugOutputItemKind::regular, true}}, std::nullopt},
        {"the later one is inactive",
         {{DebugOutputItemKind::monologue, true}, {DebugOutputItemKind::monologue, false}},
         0},
        {"the last active one wins",
         {{DebugOutputItemKind::monologue, true},
          {DebugOutputItemKind::regular, true},
          {DebugOutputItemKind::monologue, true}},
         2},
        {"subtask monologues never count", {{DebugOutputItemKind::subtask, true}}, std::nullopt},
    };
    for (const auto& k : cases) {
        Conversation c;
        std::vector<std::string> ids;
        for (const auto& step : k.items) {
            auto item = DebugOutputItem::fresh();
            item.type = DebugOutputItemType::of(step.kind);
            item.active = step.active;
            // Every kind gets lines, even the regular item, so a wrong pick would show up as text
            // and not merely as an empty result.
            item.monologue = {"line of " + item.id, "second"};
            ids.push_back(item.id);
            c.manager->appendChatItem(item);
        }
        c.settle();
        const auto found = c.manager->lastActiveMonologueID();
        if (k.expected) {
            EXPECT_EQ(found, ids[*k.expected]) << k.name;
            // Despite its name, this call is expected to give the monologue's lines joined with a
            // newline, not its id.
            EXPECT_EQ(c.manager->fetchLastActiveMonologueID(), "line of " + ids[*k.expected] + "\nsecond")
                << k.name;
        } else {
            EXPECT_FALSE(found) << k.name;
            EXPECT_EQ(c.manager->lastActiveMonologueText(), "") << k.name;
        }
    }
}

TEST(ActionManager, StartMonologueBuildsTheItemAndReturnsItsId) {
    Conversation c;
    // An empty string as first line differs from std::nullopt: it must give a monologue with one
    // empty line.
    const std::string plain = c.manager->startMonologue("Plan", std::string(""));
    const std::string subtask = c.manager->startMonologue("Sub", std::nullopt, DebugOutputItemOwner::user,
                                                          SimplePageSnapshot{"step", std::nullopt}, true);
    c.settle();
    const auto& items = c.manager->debugOutput();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->id, plain);
    EXPECT_EQ(items[0]->monologue, std::vector<std::string>{""}) << "an empty first line is still a line";
    EXPECT_EQ(items[0]->type.kind, DebugOutputItemKind::monologue);
    EXPECT_EQ(items[0]->owner, DebugOutputItemOwner::agent);
    EXPECT_TRUE(items[0]->active);
    EXPECT_EQ(items[1]->id, subtask);
    EXPECT_EQ(items[1]->type.kind, DebugOutputItemKind::subtask);
    EXPECT_TRUE(items[1]->isAsyncSubtask);
    EXPECT_EQ(items[1]->owner, DebugOutputItemOwner::user);
    EXPECT_EQ(items[1]->monologueDisplay.size(), 1u);
    // The subtask was started later and is a different kind, so the plain monologue still counts
    // as the last active one.
    EXPECT_EQ(c.manager->lastActiveMonologueID(), plain);
}

// An agent starts a monologue and at once adds its plan's sentence, then the answer, then a message
// of its own, with no publication in between (the main loop is busy): each lands where it was meant
// to, in the order it was made, and the monologue's text holds both lines.
TEST(ActionManager, LinesAddedBeforeThePublicationJoinTheirMonologueInOrder) {
    using Kind = DebugOutputItemKind;
    using Owner = DebugOutputItemOwner;
    struct Case {
        const char* name;
        bool startedBefore; // the monologue was published before the run (an earlier run's quiet)
    } cases[] = {{"nothing published yet", false}, {"an earlier row published", true}};
    for (const auto& k : cases) {
        Conversation c;
        c.manager->appendChatItem(c.message("What is this page for?"));
        // Publishes only the opening question; the monologue itself is started afterwards in both
        // cases.
        if (k.startedBefore)
            c.settle();
        const std::string monologue = c.manager->startMonologue("Working monologue");
        for (const char* line : {"I will read the page and answer.", "It is a guest book."})
            c.manager->addMonologueMessage(
                {.text = line, .owner = Owner::agent, .type = DebugOutputItemType::of(Kind::monologue)});
        // Asked before anything has published the monologue, so the answer has to include changes
        // that the published list doesn't show yet.
        EXPECT_EQ(c.manager->lastActiveMonologueID(), monologue) << k.name;
        EXPECT_EQ(c.manager->lastActiveMonologueText(),
                  "I will read the page and answer.\nIt is a guest book.")
            << k.name;
        // These two carry no monologue type, so they must not join the monologue's lines; with
        // allowMerge they end up together in one row of their own. That makes three rows:
        // question, monologue, answer.
        c.manager->addMonologueMessage({.text = "A guest book.", .owner = Owner::agent, .allowMerge = true});
        c.manager->addMonologueMessage({.text = "Anything else?", .owner = Owner::agent, .allowMerge = true});
        c.settle();
        const auto& items = c.manager->debugOutput();
        ASSERT_EQ(items.size(), 3u) << k.name;
        EXPECT_EQ(items[1]->id, monologue) << k.name;
        EXPECT_EQ(items[1]->monologue,
                  (std::vector<std::string>{"I will read the page and answer.", "It is a guest book."}))
            << k.name;
        EXPECT_EQ(items[2]->message, "A guest book.\n\nAnything else?\n")
            << k.name << ": merged into one row";
    }
}

// The display box is 600 by 400, and an image grows by the larger of the two ratios until it
// covers both sides. 100x50 needs 6 across and 8 down, so it is scaled by 8 to 800x400. 1200x400
// already covers the box and keeps its size.
TEST(ActionManager, ImageMessagesAreScaledToCoverTheDisplayBox) {
    struct Case {
        int width, height, shownWidth, shownHeight;
    } cases[] = {{1200, 400, 1200, 400},
                 {300, 300, 600, 600},
                 {600, 400, 600, 400},
                 {100, 50, 800, 400},
                 {1000, 100, 4000, 400}};
    for (const auto& k : cases) {
        Conversation c;
        c.manager->addImageMessage(platform::Image(k.width, k.height, {10, 20, 30, 255}));
        c.settle();
        ASSERT_EQ(c.manager->debugOutput().size(), 1u);
        const auto& item = *c.manager->debugOutput()[0];
        ASSERT_TRUE(item.image);
        EXPECT_EQ(item.image->width(), k.shownWidth) << k.width << "x" << k.height;
        EXPECT_EQ(item.image->height(), k.shownHeight) << k.width << "x" << k.height;
        // The image as it was handed in is kept beside the scaled one.
        EXPECT_EQ(item.originalImage->width(), k.width);
        EXPECT_EQ(item.owner, DebugOutputItemOwner::user);
    }
    // An image without pixels has no ratio to scale by, so no image comes back.
    EXPECT_FALSE(ActionManager::scaleImageToCover(platform::Image(), 600, 400));
}

TEST(ActionManager, ClearChatLeavesTheTrajectoryAndBeginRunStartsANewOne) {
    Conversation c;
    c.manager->addTrajectoryStep("assistant", std::nullopt, {"a"});
    c.manager->appendChatItem(c.message("hello"));
    c.manager->clearChat();
    c.settle();
    EXPECT_TRUE(c.manager->debugOutput().empty());
    // Opened after the first step was added, so only the second step's line is captured. Its
    // length of 2 shows that clearChat kept the first step.
    ScopedLoggerCapture log;
    c.manager->addTrajectoryStep("assistant", std::nullopt, {"b"});
    EXPECT_EQ(log.texts(LogLevel::debug), std::vector<std::string>{"Added step. Trajectory length: 2"});
    c.manager->beginRun();
    EXPECT_TRUE(c.manager->trajectory().empty());
}

// The program's pacing on the GLib main loop, in real time: the published list ends complete.
TEST(ActionManager, PublishesOnTheMainLoop) {
    // Done before the manager is created, so that this thread, which runs the loop below, is the
    // main one.
    platform::MainActor::adoptCurrentThread();
    auto manager = ActionManager::create();
    int publications = 0;
    manager->debugOutputChanged().connect([&](const ActionManager::ItemList&) { ++publications; });
    std::thread agent([&] {
        for (int i = 0; i < 200; ++i)
            manager->appendChatItem(DebugOutputItem::fresh());
    });
    agent.join();
    manager->waitForChatChanges();
    // TRUE lets each iteration block until the loop has something to dispatch, so the wait doesn't
    // spin. How many publications it takes depends on timing, hence the check for at least one.
    while (manager->debugOutput().size() < 200)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_GE(publications, 1);
    EXPECT_EQ(manager->debugOutputSnapshot()->size(), 200u);
}

} // namespace
} // namespace kv::app

/*
 * Checks the matching rules on plain lists, then the manager itself against a scripted back end.
 * The matching tests build lists with `saved` and `entries` and compare ids, so a failure names
 * the actions that moved. The manager tests go through `World`, which hands out prepared replies
 * in order, records what each request asked for and lets a test act in the middle of a request.
 * Main-thread work runs inline there, so once `loadBookmarks` returns the published lists can be
 * read straight away.
 */
#include "app/agents/saved_actions/BookmarkManager.h"
#include "app/agents/saved_actions/SavedActionMatching.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// The defaults give equal rating, score and date, so actions made from an id and a title alone tie
// in the sort and should keep the order they were given in.
SavedAction saved(std::string id, std::string title, int rating = 0, float score = 0,
                  Clock::time_point date = Clock::time_point{}) {
    SavedAction action;
    action.id = std::move(id);
    action.title = std::move(title);
    action.rating = rating;
    action.score = score;
    action.date = date;
    return action;
}

// Wraps each action in an entry of its own, in the given order and without sorting, so a test
// controls the order that matching sees.
SavedActionList entries(const std::vector<SavedAction>& actions) {
    SavedActionList list;
    for (const auto& action : actions)
        list.push_back(SavedActionEntry::make(action));
    return list;
}

std::vector<std::string> ids(const SavedActionList& list) {
    std::vector<std::string> out;
    for (const auto& entry : list)
        out.push_back(entry->action.id);
    return out;
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(SavedActionMatchingTest, MatchesPrefixesWideningAndBestMatch) {
    // Three emoji of 4 bytes held together by two joiners of 3 bytes: 18 bytes and five code
    // points that a reader sees as one character.
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // one character
    struct Case {
        const char* name;
        std::vector<SavedAction> actions;
        std::string query;
        std::vector<std::string> matched;
        std::size_t prefixes;      // before widening
        std::size_t finalPrefixes; // after it
        std::optional<std::string> best;
    };
    // Expected matches keep the list order. The emoji row pins the length limit: 19 family
    // characters (342 bytes) still count as a short title and 20 do not, so "Go" and n19 make 2
    // prefix matches. The starred "Go" then stops the widening, which leaves the final count at 2
    // as well.
    const Case cases[] = {
        {"an empty query matches all, negative ratings too; short titles first, then widened",
         {saved("neg", "Short", -1), saved("long", "A title that is longer than twenty characters")},
         "",
         {"neg", "long"},
         1,
         2,
         "long"},
        {"two words out of order match but are no prefix",
         {saved("a", "Book a flight")},
         "flight book",
         {"a"},
         0,
         0,
         std::nullopt},
        {"a negative rating never matches a word",
         {saved("a", "Book a flight", -1), saved("b", "Book a table")},
         "book",
         {"b"},
         1,
         1,
         "b"},
        {"top score and top rating on different actions: no best match",
         {saved("a", "Order pizza", 0, 0.9f), saved("b", "Order pasta", 1, 0.5f)},
         "order",
         {"a", "b"},
         2,
         2,
         std::nullopt},
        {"a starred prefix match stops the widening",
         {saved("star", "Book flight", 1), saved("long", "Book flight to Paris for next week please")},
         "book",
         {"star", "long"},
         1,
         1,
         "star"},
        {"without a star the long title is added",
         {saved("plain", "Book flight"), saved("long", "Book flight to Paris for next week please")},
         "book",
         {"plain", "long"},
         1,
         2,
         "plain"},
        {"a score of one half stops the widening",
         {saved("good", "Book flight", 0, 0.5f), saved("long", "Book flight to Paris for next week please")},
         "book",
         {"good", "long"},
         1,
         1,
         "good"},
        {"emoji titles are counted in characters, not bytes",
         {saved("star", "Go", 1), saved("n19", repeated(family, 19)), saved("n20", repeated(family, 20))},
         "",
         {"star", "n19", "n20"},
         2,
         2,
         "star"},
        {"lower case beyond ASCII",
         {saved("a", "\xC3\x89"
                     "cole du soir")},
         "\xC3\xA9"
         "cole",
         {"a"},
         1,
         1,
         "a"},
        {"blanks only count as no word", {saved("a", "Book", -1)}, "   ", {"a"}, 0, 0, std::nullopt},
        {"nothing saved", {}, "book", {}, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = matchSavedActions(entries(c.actions), c.query);
        EXPECT_EQ(ids(result.matched), c.matched);
        EXPECT_EQ(result.prefixMatches, c.prefixes);
        EXPECT_EQ(result.finalPrefixMatches, c.finalPrefixes);
        // Compares ids rather than entries, with nullopt on both sides standing for no best match,
        // so a row that expects none fails if one is chosen.
        EXPECT_EQ(result.bestMatch ? std::optional(result.bestMatch->action.id) : std::nullopt, c.best);
    }
}

TEST(SavedActionMatchingTest, WhatCountsAsExtendingTheQuery) {
    struct Case {
        const char* query;
        const char* previous;
        bool extends;
    };
    // An equal query counts as extending, and so does any query after an empty one. The accent
    // rows show that the comparison goes by characters: "cafe" plus a combining accent starts with
    // the bytes of "cafe", yet its last character is a different one.
    const Case cases[] = {
        {"cat", "ca", true},
        {"car", "cat", false},
        {"", "", true},
        {"ca", "", true},
        {"cat", "cat", true},
        {"ca", "cat", false},
        {"cafe\xCC\x81", "cafe", false}, // the accent changes the last character
        {"cafe\xCC\x81s", "cafe\xCC\x81", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extendsQuery(c.query, c.previous), c.extends) << c.query << " after " << c.previous;
}

TEST(SavedActionMatchingTest, SavedActionOrder) {
    // Each neighbouring pair is decided by one key. The star leads by rating 1 despite score 0,
    // "new" and "old" share score 0.5 and the later date wins, and "low" follows with 0.1 although
    // it is the newest. The two entries rated -1 are equal in all keys and must keep their input
    // order, which needs a stable sort.
    const auto t0 = Clock::time_point{} + 1h;
    auto list = entries({saved("old", "a", 0, 0.5f, t0), saved("new", "b", 0, 0.5f, t0 + 1h),
                         saved("low", "c", 0, 0.1f, t0 + 2h), saved("star", "d", 1, 0, t0),
                         saved("tie1", "e", -1, 0, t0), saved("tie2", "f", -1, 0, t0)});
    sortSavedActions(list);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"star", "new", "old", "low", "tie1", "tie2"}));
}

// A manager whose back end is a scripted list of replies and whose main thread is the caller's.
struct World {
    struct Call {
        std::string userId;
        bool recentOnly;
        std::optional<std::string> startFrom;
    };
    // Guards `calls` and `replies`, which loads on different threads touch. `now` and
    // `duringFetch` are not covered, so a test sets them before it starts threads or changes them
    // from the loading thread itself.
    std::mutex mutex;
    std::vector<Call> calls;
    // Used up from the front, one for each request. A test must script at least as many replies as
    // it makes loads, since taking the front of an empty vector is undefined.
    std::vector<std::expected<std::vector<SavedAction>, RequestError>> replies;
    Clock::time_point now = Clock::time_point{} + std::chrono::milliseconds(1709647629123);
    std::function<void()> duringFetch;
    // Declared last so that it is built after the members its callbacks reach through `this` and
    // destroyed before them. Moving it up would let a callback touch members that are already
    // gone.
    BookmarkManager manager{BookmarkServices{
        .fetchSavedActions =
            [this](const std::string& user, bool recent, std::optional<std::string> from) {
                {
                    std::lock_guard lock(mutex);
                    calls.push_back({user, recent, from});
                }
                // Called without the mutex held: the overlap test blocks in here while its own
                // thread locks the mutex to count the calls, which would deadlock otherwise.
                if (duringFetch)
                    duringFetch();
                std::lock_guard lock(mutex);
                auto reply = replies.front();
                replies.erase(replies.begin());
                return reply;
            },
        .now = [this] { return now; },
        .onMainThread = [](const std::function<void()>& work) { work(); },
    }};
};

TEST(BookmarkManagerTest, TimeTextIsUTCWithMilliseconds) {
    // The second instant, 5 ms after the epoch, checks the zero padding: the milliseconds must
    // read "005", not "5".
    EXPECT_EQ(savedActionTimeText(Clock::time_point{} + std::chrono::milliseconds(1709647629123)),
              "2024-03-05T14:07:09.123Z");
    EXPECT_EQ(savedActionTimeText(Clock::time_point{} + std::chrono::milliseconds(5)),
              "1970-01-01T00:00:00.005Z");
}

TEST(BookmarkManagerTest, LoadsMergeNewActionsInFront) {
    const auto t0 = Clock::time_point{} + 1h;
    // Same id but different titles, so the title that survives tells which copy the merge kept.
    auto old = saved("a", "Old copy");
    auto fresh = saved("a", "Fetched copy");
    struct Case {
        const char* name;
        std::vector<std::vector<SavedAction>> replies;
        std::vector<std::string> ids;
        std::string titleOfA;
    };
    // In the third row the first load gives x (score 0.1) before a (score 0). The second load
    // sorts to q by its rating, then r before p because both score 0.2 and r is an hour newer, and
    // this group goes in front of x and a.
    const Case cases[] = {
        {"a present id keeps the present copy", {{old}, {fresh, saved("b", "B")}}, {"b", "a"}, "Old copy"},
        {"the first of two equal ids in one reply wins", {{old, fresh}}, {"a"}, "Old copy"},
        {"new actions first, sorted among themselves only",
         {{saved("x", "X", 0, 0.1f), old},
          {saved("p", "P", 0, 0.2f, t0), saved("q", "Q", 1), saved("r", "R", 0, 0.2f, t0 + 1h)}},
         {"q", "r", "p", "x", "a"},
         "Old copy"},
        {"an empty reply keeps the lists", {{old}, {}}, {"a"}, "Old copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        for (const auto& reply : c.replies)
            world.replies.emplace_back(reply);
        for (std::size_t i = 0; i < c.replies.size(); ++i)
            ASSERT_TRUE(world.manager.loadBookmarks("u1"));
        EXPECT_EQ(ids(world.manager.actions.get()), c.ids);
        EXPECT_EQ(ids(world.manager.matchedActions.get()), c.ids);
        // Every row loads an action with id "a", so the optional holds a value here.
        EXPECT_EQ(world.manager.action("a")->title, c.titleOfA);
    }
}

TEST(BookmarkManagerTest, StartPositionIsTheStartOfTheLastSuccessfulRequest) {
    World world;
    // With T as this time, the failed load begins at T, the empty one at T+5s and the last one at
    // T+10s, because each fetch moves the clock on by 5 s. The third request must therefore ask
    // from T+5s, when the second began, and not from T+10s, when its reply arrived. Otherwise
    // actions saved during the second request would be lost.
    const auto first = world.now;
    world.duringFetch = [&] { world.now += 5s; }; // the reply takes a while
    world.replies = {std::unexpected(RequestError{RequestError::Kind::transport, "offline"}),
                     std::vector<SavedAction>{}, std::vector<SavedAction>{saved("a", "A")}};
    EXPECT_FALSE(world.manager.loadBookmarks("u1"));
    EXPECT_EQ(world.manager.lastUpdatedTime(), "") << "a failed first load stays a first load";
    EXPECT_TRUE(world.manager.loadBookmarks("u1"));
    EXPECT_EQ(world.manager.lastUpdatedTime(), savedActionTimeText(first + 5s))
        << "an empty reply advances the time, to when its request began";
    EXPECT_TRUE(world.manager.loadBookmarks("u1"));
    ASSERT_EQ(world.calls.size(), 3u);
    // The first two requests carry no start position: the first load had no predecessor, and its
    // failure left none for the second.
    EXPECT_EQ(world.calls[0].startFrom, std::nullopt);
    EXPECT_EQ(world.calls[1].startFrom, std::nullopt);
    EXPECT_EQ(world.calls[2].startFrom, savedActionTimeText(first + 5s));
    for (const auto& call : world.calls) {
        EXPECT_EQ(call.userId, "u1");
        EXPECT_TRUE(call.recentOnly);
    }
    EXPECT_EQ(world.manager.lastUpdatedTime(), savedActionTimeText(first + 10s));
}

TEST(BookmarkManagerTest, OverlappingLoadsRunInTurn) {
    World world;
    world.replies = {std::vector<SavedAction>{saved("a", "A")}, std::vector<SavedAction>{saved("b", "B")}};
    // `entered` tells the test that the first load is inside its request, and `release` lets that
    // request finish. Between the two the first load is known to be under way.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> inside{0};
    std::atomic<int> peak{0};
    std::atomic<bool> first{true};
    world.duringFetch = [&] {
        // Counts the fetches in progress. Two overlapping requests would raise `inside`, and with
        // it `peak`, to 2.
        peak = std::max(peak.load(), ++inside);
        // Only the first fetch waits. The exchange also keeps `set_value` to a single call, as a
        // second one on the same promise would throw.
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        --inside;
    };
    std::thread one([&] { EXPECT_TRUE(world.manager.loadBookmarks("u1")); });
    // The second thread starts only after the first is inside its fetch, which fixes the order of
    // the two loads and so the reply each of them gets.
    entered.get_future().wait();
    std::thread two([&] { EXPECT_TRUE(world.manager.loadBookmarks("u1")); });
    std::this_thread::sleep_for(50ms); // room for the second load to start its request too early
    {
        std::lock_guard lock(world.mutex);
        // An EXPECT and not an ASSERT: returning early here would destroy two joinable threads,
        // which ends the whole program.
        EXPECT_EQ(world.calls.size(), 1u);
    }
    // Must come before the joins, because the first load is still waiting for it and `one.join()`
    // would never return.
    release.set_value();
    one.join();
    two.join();
    EXPECT_EQ(peak.load(), 1);
    ASSERT_EQ(world.calls.size(), 2u);
    EXPECT_TRUE(world.calls[1].startFrom.has_value()) << "the second load follows the first";
    // Read only after both joins: the inline main-thread hook lets the loading threads publish the
    // lists themselves.
    EXPECT_EQ(ids(world.manager.actions.get()), (std::vector<std::string>{"b", "a"}));
}

TEST(BookmarkManagerTest, MatchingNarrowsOnlyWhileTheQueryGrows) {
    World world;
    world.replies = {std::vector<SavedAction>{saved("food", "cat food"), saved("wash", "car wash")}};
    ASSERT_TRUE(world.manager.loadBookmarks("u1"));
    auto& manager = world.manager;
    manager.matchActions("cat");
    EXPECT_EQ(ids(manager.matchedActions.get()), std::vector<std::string>{"food"});
    // A rating change between keystrokes: the growing query searches the shown list only.
    manager.setRating("wash", 1);
    manager.matchActions("cat ");
    EXPECT_EQ(ids(manager.matchedActions.get()), std::vector<std::string>{"food"});
    // "car" does not extend "cat ", so the search starts again from all saved actions and finds
    // "wash", which the shown list had already dropped.
    manager.matchActions("car");
    EXPECT_EQ(ids(manager.matchedActions.get()), std::vector<std::string>{"wash"})
        << "replacing the last character searches every saved action";
    ASSERT_TRUE(manager.bestMatch.get());
    EXPECT_EQ(manager.bestMatch.get()->id, "wash");
    EXPECT_EQ(manager.previousQuery(), "car");
    // Nothing matches, and the earlier best match must be cleared rather than left at "wash".
    manager.matchActions("zzz");
    EXPECT_FALSE(manager.bestMatch.get());
}

TEST(BookmarkManagerTest, ReplayStatisticsAndRatings) {
    World world;
    world.replies = {std::vector<SavedAction>{saved("a", "Click Go"), saved("b", "Book a table")}};
    ASSERT_TRUE(world.manager.loadBookmarks("u1"));
    auto& manager = world.manager;
    // A copy taken before any replay, with both counts at 0. It is passed again and again on
    // purpose: the totals only add up if the manager counts from its own record and not from the
    // one it is given.
    const auto a = *manager.action("a");
    manager.recordLikedReplay(a);
    manager.recordLikedReplay(a);
    manager.recordDislikedReplay(a);
    // Two likes and one dislike give 2 successes in 3 replays, a score of 2/3, and both lists must
    // show it because each holds its own replacement entry. Index 0 is "a", since the two loaded
    // actions tie and keep the reply's order.
    for (const auto* list : {&manager.actions, &manager.matchedActions}) {
        const auto& record = list->get()[0]->action;
        EXPECT_EQ(record.replaySuccessCount, 2);
        EXPECT_EQ(record.replayCount, 3);
        EXPECT_FLOAT_EQ(record.score, 2.0f / 3.0f);
    }
    manager.matchActions("book");
    manager.recordLikedReplay(a); // no longer among the matches
    EXPECT_EQ(manager.action("a")->replayCount, 4);
    EXPECT_EQ(manager.matchedActions.get().size(), 1u);
    // The one match left is "b". Its count of 0 shows that the update went by id and not by
    // position.
    EXPECT_EQ(manager.matchedActions.get()[0]->action.replayCount, 0);
    manager.setRating("b", -1);
    EXPECT_EQ(manager.action("b")->rating, -1);
    EXPECT_EQ(manager.matchedActions.get()[0]->action.rating, -1) << "it stays until the query changes";
    // The empty query brings back all actions, the one now rated -1 included. "boo" extends it and
    // so searches that full list, yet "b" stays out because a negative rating never matches a
    // word.
    manager.matchActions("");
    manager.matchActions("boo");
    EXPECT_TRUE(manager.matchedActions.get().empty());
}

} // namespace
} // namespace kv::app

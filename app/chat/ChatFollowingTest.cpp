/*
 * Checks the following rules and the derived notices as plain values, without widgets or a main
 * loop. Following is tested by replaying short event sequences on a new object and comparing both
 * the returned scroll and the flag after every step. Notices are tested by turning sets of facts
 * into items and comparing their kinds in order.
 */
#include "app/chat/ChatFollowing.h"
#include "app/chat/ChatNotices.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using Owner = DebugOutputItemOwner;

// One event of the chat list, applied to the following rules.
struct Event {
    // The fields stand in this order so that a step can be written as a short list: items use the
    // second and third, height only the last.
    enum Kind { shown, drag, items, height, tab } kind;
    std::vector<std::string> ids = {};
    std::optional<Owner> lastOwner = std::nullopt;
    int contentHeight = 0;
};

// Turns an event into the matching call, so that the cases can be written as data.
ChatScroll apply(ChatFollowing& following, const Event& event) {
    switch (event.kind) {
    case Event::shown:
        return following.shown();
    case Event::drag:
        // Scrolling by the user returns nothing, so none stands in for its answer.
        following.userScrolled();
        return ChatScroll::none;
    case Event::items:
        return following.itemsChanged(event.ids, event.lastOwner);
    case Event::height:
        return following.contentHeightChanged(event.contentHeight);
    case Event::tab:
        return following.tabChanged();
    }
    return ChatScroll::none;
}

TEST(ChatFollowing, FollowsTheNewestItemByTheRulesOfTheList) {
    // The expected flag is kept beside the expected scroll because the two can differ: a tab
    // change scrolls even when the panel is not following.
    struct Step {
        Event event;
        ChatScroll scroll;
        bool following;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the case that scrolls away, the drag clears the flag, so the list {"a"} from the agent
    // gives none but is remembered. The list {"a", "u"} then differs and ends with the user's
    // item, which sets the flag and scrolls. In the growth case, no height is known at first, so
    // 100 is a change, a second 100 is not, and 140 is one again.
    const Case cases[] = {
        {"shown scrolls to the bottom", {{{Event::shown}, ChatScroll::toBottom, true}}},
        {"agent item while following", {{{Event::items, {"a"}, Owner::agent}, ChatScroll::toBottom, true}}},
        {"scrolled away: an agent item stays put, the user's message follows again",
         {{{Event::drag}, ChatScroll::none, false},
          {{Event::items, {"a"}, Owner::agent}, ChatScroll::none, false},
          {{Event::items, {"a", "u"}, Owner::user}, ChatScroll::toBottom, true}}},
        {"the same ids (a change inside an item) do not count",
         {{{Event::items, {"a"}, Owner::agent}, ChatScroll::toBottom, true},
          {{Event::items, {"a"}, Owner::agent}, ChatScroll::none, true}}},
        {"content growth keeps the bottom while following",
         {{{Event::height, {}, std::nullopt, 100}, ChatScroll::toBottom, true},
          {{Event::height, {}, std::nullopt, 100}, ChatScroll::none, true},
          {{Event::height, {}, std::nullopt, 140}, ChatScroll::toBottom, true}}},
        {"content growth after scrolling away stays put",
         {{{Event::drag}, ChatScroll::none, false},
          {{Event::height, {}, std::nullopt, 140}, ChatScroll::none, false}}},
        {"tab change scrolls animated and keeps the following state",
         {{{Event::drag}, ChatScroll::none, false}, {{Event::tab}, ChatScroll::toBottomAnimated, false}}},
        {"shown again follows again",
         {{{Event::drag}, ChatScroll::none, false}, {{Event::shown}, ChatScroll::toBottom, true}}},
    };
    for (const auto& c : cases) {
        // The object is new for each case but kept across its steps, since later steps depend on
        // the ids, height and flag left by earlier ones.
        ChatFollowing following;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(apply(following, c.steps[i].event), c.steps[i].scroll) << c.name << " step " << i;
            EXPECT_EQ(following.isAgentChatAtBottom(), c.steps[i].following) << c.name << " step " << i;
        }
    }
}

TEST(ChatFollowing, StopFollowingLogsOnlyTheFirstTime) {
    std::vector<std::string> logs;
    ChatFollowing following([&](const std::string& line) { logs.push_back(line); });
    // The first call clears the flag and logs; the second finds it cleared and returns before the
    // log.
    following.userScrolled();
    following.userScrolled();
    EXPECT_EQ(logs, std::vector<std::string>{"toggle off isAgentChatAtBottom"});
}

// Reduces the items to their kinds, because their ids differ on every call and would defeat a
// direct comparison.
std::vector<DebugOutputItemKind> kinds(const std::vector<DebugOutputItem>& items) {
    std::vector<DebugOutputItemKind> result;
    for (const auto& item : items)
        result.push_back(item.type.kind);
    return result;
}

TEST(ChatNotices, DerivedFromTheObservedState) {
    using K = DebugOutputItemKind;
    struct Case {
        const char* name;
        NoticeFacts facts;
        std::vector<K> expected;
    };
    // A case names only the facts it is about; the defaults of the others must give no notice, as
    // the case with just agentRunning shows. The pair 1.9 and 1.10 tells comparison by number from
    // comparison by text: 9 is less than 10, while as text "1.10" sorts before "1.9".
    const Case cases[] = {
        {"empty conversation: no sign-in notice", {.conversationEmpty = true, .signedIn = false}, {}},
        {"signed out under a conversation", {.conversationEmpty = false, .signedIn = false}, {K::signin}},
        {"signed in", {.conversationEmpty = false, .signedIn = true}, {}},
        {"accessibility missing", {.hasAccessibilityAccess = false}, {K::accessibility}},
        {"1.9 is older than 1.10", {.currentVersion = "1.9", .latestVersion = "1.10"}, {K::versionUpdate}},
        {"1.10 is not older than 1.9", {.currentVersion = "1.10", .latestVersion = "1.9"}, {}},
        {"no latest version known", {.currentVersion = "1.9", .latestVersion = ""}, {}},
        {"no version of our own", {.currentVersion = std::nullopt, .latestVersion = "2.0"}, {}},
        {"agent at work", {.agentRunning = true}, {K::loading}},
        {"all four in panel order",
         {.conversationEmpty = false,
          .signedIn = false,
          .hasAccessibilityAccess = false,
          .currentVersion = "1.0",
          .latestVersion = "1.1",
          .agentRunning = true},
         {K::signin, K::accessibility, K::versionUpdate, K::loading}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kinds(chatNotices(c.facts)), c.expected) << c.name;
}

TEST(ChatNotices, TextsAndFreshIds) {
    const auto notices = chatNotices({.hasAccessibilityAccess = false,
                                      .currentVersion = "1.9",
                                      .latestVersion = "1.10",
                                      .agentRunning = true});
    // Stops the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].message, accessibilityNoticeText);
    EXPECT_EQ(notices[1].message, "🚀 A new version 1.10 is here! Please check for updates.");
    EXPECT_EQ(notices[2].message, "loading");
    for (const auto& notice : notices)
        EXPECT_EQ(notice.owner, DebugOutputItemOwner::agent);
    // Equal facts still give new ids, so an id cannot be used to recognise the same notice across
    // two calls.
    EXPECT_NE(chatNotices({.agentRunning = true})[0].id, chatNotices({.agentRunning = true})[0].id);
}

} // namespace
} // namespace kv::app

/*
 * Drives the find state through tables of user steps and page answers, with a fake page in place
 * of a web view. The fake writes down each call and holds back the answers, so a case decides when
 * a search is answered and whether a newer one has been sent by then. Each case starts from
 * nothing, runs its steps in order, and is judged by the state at the end and by what its last
 * step sent to the page.
 */
#include "app/frame/FindInPage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {
namespace {

// Records what reaches the page; a search is answered by the test.
class FakeFindPage : public FindPage {
public:
    void highlight(const std::string& text, std::function<void(std::optional<long long>)> done) override {
        calls.push_back("highlight " + text);
        pending.push_back(std::move(done));
    }
    void clearHighlights() override { calls.push_back("clear"); }
    void scrollToHighlight(long long index) override { calls.push_back("scroll " + std::to_string(index)); }

    // Answers the oldest search still waiting, so answers come in the order of the searches; at
    // least one must be waiting. The callback leaves the queue before it runs, so a search sent
    // from inside it would simply join the end.
    void answer(std::optional<long long> count) {
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(count);
    }

    std::vector<std::string> calls;
    std::vector<std::function<void(std::optional<long long>)>> pending;
};

// One user action or page answer; the steps of a case run in order.
struct Step {
    enum Kind { open, close, type, answer, answerNothing, next, previous } kind;
    std::string text = {};
    // Read only by the answer step, as text is only by the type step. The text stands before it,
    // so an answer has to fill that place with a value that goes unused.
    long long count = 0;
};

struct Expect {
    long long count;
    // Counted from 0, with -1 for no current match, while the counter text counts from 1: focus 1
    // of 5 matches reads "2/5".
    long long focus;
    std::optional<std::string> counter;
    std::vector<std::string> calls; // what reached the page during the case's last step
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    Expect expected;
};

// Turns one step into the call that the view or the page would make. User steps go to the find
// state directly; answers go through the fake page and reach it by the stored callback.
void run(FindInPage& find, FakeFindPage& page, const Step& step) {
    switch (step.kind) {
    // Several cases open twice with no close in between: that sends the unchanged text again,
    // which is how they reach the stepping branch.
    case Step::open:
        find.searchVisibleChanged(true);
        break;
    case Step::close:
        find.searchVisibleChanged(false);
        break;
    case Step::type:
        find.setSearchText(step.text);
        break;
    case Step::answer:
        page.answer(step.count);
        break;
    case Step::answerNothing:
        page.answer(std::nullopt);
        break;
    case Step::next:
        find.next();
        break;
    case Step::previous:
        find.previous();
        break;
    }
}

// The case with a new count shows both moves at once. The repeated search finds match 0 current
// and is answered with 3 instead of 5: the step goes to match 1 and scrolls there, then the
// changed count sets the match back to 0. So "scroll 1" is expected together with "1/3".
TEST(FindInPageTest, CounterAndMatchesFollowTheUsersSteps) {
    using S = Step;
    // In the case edited away and back, "a", "ab" and "a" are searches 1, 2 and 3. After 5 for the
    // first, the 4 belongs to search 2 and is dropped, as 3 is the latest. The last 5 belongs to
    // search 3 and starts at match 0, because the edits made the text count as new.
    const Case cases[] = {
        {"opening with an empty field focuses and sends nothing", {{S::open}}, {0, -1, std::nullopt, {}}},
        {"one letter on a page with five matches",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}},
         {5, 0, "1/5", {}}},
        {"return moves to match 1 and scrolls there",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::next}},
         {5, 1, "2/5", {"scroll 1"}}},
        {"up from match 1 goes back to 0 without scrolling",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::next}, {S::previous}},
         {5, 0, "1/5", {}}},
        {"next on the last match changes nothing",
         {{S::open}, {S::type, "a"}, {S::answer, "", 2}, {S::next}, {S::next}},
         {2, 1, "2/2", {}}},
        {"previous on match 0 changes nothing",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::previous}},
         {5, 0, "1/5", {}}},
        {"a changed text with the same count starts at the first match",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::next}, {S::type, "ab"}, {S::answer, "", 5}},
         {5, 0, "1/5", {}}},
        {"a changed text with another count starts at the first match",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::next}, {S::type, "ab"}, {S::answer, "", 3}},
         {3, 0, "1/3", {}}},
        {"a word typed letter by letter ends on its first match",
         {{S::open},
          {S::type, "k"},
          {S::answer, "", 5},
          {S::type, "ke"},
          {S::answer, "", 5},
          {S::type, "ket"},
          {S::answer, "", 5},
          {S::type, "kett"},
          {S::answer, "", 5},
          {S::type, "kettl"},
          {S::answer, "", 5},
          {S::type, "kettle"},
          {S::answer, "", 5}},
         {5, 0, "1/5", {}}},
        {"letters typed faster than the answers: only the latest answer counts",
         {{S::open}, {S::type, "k"}, {S::type, "ke"}, {S::answer, "", 9}, {S::answer, "", 5}},
         {5, 0, "1/5", {}}},
        {"an earlier letter's late answer changes nothing",
         {{S::open}, {S::type, "k"}, {S::type, "ke"}, {S::answer, "", 9}},
         {0, -1, std::nullopt, {}}},
        {"the text searched again without an edit steps on to the next match",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::open}, {S::answer, "", 5}},
         {5, 1, "2/5", {"scroll 1"}}},
        {"the text searched again with a new count steps on, then returns to match 0",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::open}, {S::answer, "", 3}},
         {3, 0, "1/3", {"scroll 1"}}},
        {"a text edited away and back starts at the first match again",
         {{S::open},
          {S::type, "a"},
          {S::answer, "", 5},
          {S::next},
          {S::type, "ab"},
          {S::type, "a"},
          {S::answer, "", 4},
          {S::answer, "", 5}},
         {5, 0, "1/5", {}}},
        {"no matches hides the counter and keeps the focus",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::next}, {S::type, "ax"}, {S::answer, "", 0}},
         {0, 1, std::nullopt, {}}},
        {"clearing the field keeps highlights and counter",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::type, ""}},
         {5, 0, "1/5", {}}},
        {"a quote is searched like any text",
         {{S::open}, {S::type, "it's"}},
         {0, -1, std::nullopt, {"highlight it's"}}},
        {"a quote's matches are counted",
         {{S::open}, {S::type, "it's"}, {S::answer, "", 2}},
         {2, 0, "1/2", {}}},
        {"an answer that is no whole number changes nothing",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::next}, {S::type, "ab"}, {S::answerNothing}},
         {5, 1, "2/5", {}}},
        {"closing clears the marks and the focus, keeping text and count",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::next}, {S::close}},
         {5, -1, "0/5", {"clear"}}},
        {"opening again searches the old text",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::close}, {S::open}},
         {5, -1, "0/5", {"highlight a"}}},
        {"the repeated search after reopening lands on match 0",
         {{S::open}, {S::type, "a"}, {S::answer, "", 5}, {S::close}, {S::open}, {S::answer, "", 5}},
         {5, 0, "1/5", {}}},
    };
    for (const Case& c : cases) {
        // Adds the case's name to each failure below, which would otherwise show only the values.
        SCOPED_TRACE(c.name);
        auto page = std::make_shared<FakeFindPage>();
        FindInPage find;
        find.setPage(page);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            // Only the calls are forgotten before the last step. Searches still waiting stay in
            // the queue, so the last step can answer one that was sent earlier.
            if (i + 1 == c.steps.size())
                page->calls.clear();
            run(find, *page, c.steps[i]);
        }
        EXPECT_EQ(find.resultsCount(), c.expected.count);
        EXPECT_EQ(find.currentFocus(), c.expected.focus);
        EXPECT_EQ(find.counterText(), c.expected.counter);
        EXPECT_EQ(page->calls, c.expected.calls);
    }
}

// The focus flag starts out false and is set by opening alone: no text has been typed, so no
// search is involved.
TEST(FindInPageTest, OpeningTheBarFocusesTheField) {
    FindInPage find;
    find.setPage(std::make_shared<FakeFindPage>());
    find.searchVisibleChanged(true);
    EXPECT_TRUE(find.searchFocused());
}

TEST(FindInPageTest, AnAnswerArrivingAfterTheBarIsGoneIsDropped) {
    auto page = std::make_shared<FakeFindPage>();
    {
        // The inner block destroys the find state while the page, held outside it, still keeps the
        // callback of the unanswered search.
        FindInPage find;
        find.setPage(page);
        // Sends the search although the bar was never opened; a page and a text that is not empty
        // are enough.
        find.setSearchText("a");
    }
    page->answer(5); // must not touch the destroyed state
    // Shows that the callback was really taken and run, not left waiting in the queue.
    EXPECT_TRUE(page->pending.empty());
}

} // namespace
} // namespace kv::app

#pragma once
// Find-in-page of one window's page area: the text typed in the find bar, the number of matches
// the page last reported and the current match, stepped by Return and the chevrons. The page is
// reached through FindPage, which hands the search text to the page's find functions as an
// argument, so any text (quotes included) is searched and never run.
//
// The rules:
// - opening the bar focuses the field and searches again for a text already there;
// - a new non-empty text is searched; emptying the field changes nothing;
// - only the answer to the latest search counts: a text typed letter by letter sends a search per
//   letter, and an earlier letter's answer arriving late changes nothing;
// - the answer for a text other than the one counted last (or edited since) starts at the first
//   match (match 0) whatever the count, so a word typed letter by letter ends on its first match;
// - the answer for the text counted before (the bar opened again) steps to the next match, and
//   then, only when the count changed to 1 or more, the current match returns to 0;
// - next and previous stay inside 0 ... count - 1; moving to match 0 scrolls nowhere;
// - closing clears the marks and forgets the current match, keeping the text and the count;
// - a search whose page answer is not a whole number changes nothing.
//
// Main thread only.

#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

// The page's find functions.
class FindPage {
public:
    virtual ~FindPage() = default;
    // Clears the marks, marks every match of text and reports their number, or none when the page
    // gave no whole number. The report may come later, or never.
    virtual void highlight(const std::string& text, std::function<void(std::optional<long long>)> done) = 0;
    virtual void clearHighlights() = 0;
    virtual void scrollToHighlight(long long index) = 0;
};

class FindInPage {
public:
    FindInPage();
    ~FindInPage();
    FindInPage(const FindInPage&) = delete;
    FindInPage& operator=(const FindInPage&) = delete;

    // The page of the shown tab; none while no page is shown (nothing is sent then).
    void setPage(std::shared_ptr<FindPage> page) { page_ = std::move(page); }

    const std::string& searchText() const { return searchText_; }
    long long resultsCount() const { return count_; }
    long long currentFocus() const { return focus_; }
    bool searchFocused() const { return searchFocused_; }
    // "N/M" while there is at least one match.
    std::optional<std::string> counterText() const;

    void setSearchText(std::string text);
    void searchVisibleChanged(bool visible);
    void setSearchFocused(bool focused);
    void next();
    void previous();

    // Any change of the state above.
    sigc::signal<void()>& changed() { return changed_; }

private:
    void highlight();
    void countArrived(const std::string& text, long long count);
    void moveTo(long long focus);

    std::shared_ptr<FindPage> page_;
    std::string searchText_;
    long long count_ = 0;
    long long focus_ = -1;
    std::optional<std::string> countedText_; // the text of the last answer taken, until edited
    unsigned long long searches_ = 0;        // searches sent; an answer is taken only for the latest
    bool searchFocused_ = false;
    std::shared_ptr<FindInPage*> self_; // answers arriving after the view is gone find it empty
    sigc::signal<void()> changed_;
};

} // namespace kv::app

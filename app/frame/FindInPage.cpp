/*
 * Holds the find state and moves it along with typed text, steps and answers from the page.
 * highlight() sends a search with a running number and a copy of its text; the answer may come
 * back much later and reaches countArrived() only if that number is still the latest.
 */
#include "app/frame/FindInPage.h"

#include <utility>

namespace kv::app {

FindInPage::FindInPage() : self_(std::make_shared<FindInPage*>(this)) {}

FindInPage::~FindInPage() {
    *self_ = nullptr;
}

std::optional<std::string> FindInPage::counterText() const {
    if (count_ < 1)
        return std::nullopt;
    return std::to_string(focus_ + 1) + "/" + std::to_string(count_);
}

void FindInPage::setSearchText(std::string text) {
    if (text == searchText_)
        return;
    searchText_ = std::move(text);
    // Typing "ab" and then "a" again makes "a" a new text, so its answer starts at the first
    // match.
    countedText_.reset();
    changed_.emit();
    if (!searchText_.empty())
        highlight();
}

void FindInPage::searchVisibleChanged(bool visible) {
    if (visible) {
        setSearchFocused(true);
        if (!searchText_.empty())
            highlight();
        return;
    }
    if (page_)
        page_->clearHighlights();
    // countedText_ stays, so the answer after reopening takes the stepping path, from -1 to match
    // 0.
    focus_ = -1;
    changed_.emit();
}

void FindInPage::setSearchFocused(bool focused) {
    if (focused == searchFocused_)
        return;
    searchFocused_ = focused;
    changed_.emit();
}

void FindInPage::highlight() {
    if (!page_)
        return;
    std::weak_ptr<FindInPage*> weak = self_;
    const unsigned long long search = ++searches_;
    page_->highlight(searchText_, [weak, search, text = searchText_](std::optional<long long> count) {
        auto self = weak.lock();
        if (!self || !*self || !count || (*self)->searches_ != search)
            return;
        (*self)->countArrived(text, *count);
    });
}

void FindInPage::countArrived(const std::string& text, long long count) {
    const long long before = count_;
    const bool sameText = text == countedText_;
    countedText_ = text;
    count_ = count;
    if (!sameText) {
        // Another text: its first match, without scrolling (the page shows the first match).
        if (count_ >= 1)
            focus_ = 0;
        changed_.emit();
        return;
    }
    // count_ is already the new number and limits this step: from match 0 with 3 matches it goes
    // to 1 and scrolls.
    next();
    // The count reaction follows the step: it returns to the first match only on a new count.
    if (count_ != before && count_ >= 1)
        focus_ = 0;
    changed_.emit();
}

void FindInPage::next() {
    if (focus_ + 1 >= count_)
        return;
    moveTo(focus_ + 1);
}

void FindInPage::previous() {
    if (focus_ - 1 < 0)
        return;
    moveTo(focus_ - 1);
}

void FindInPage::moveTo(long long focus) {
    focus_ = focus;
    if (page_ && focus_ >= 1 && focus_ <= count_ - 1)
        page_->scrollToHighlight(focus_);
    changed_.emit();
}

} // namespace kv::app

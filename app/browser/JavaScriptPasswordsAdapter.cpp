/*
 * Gathers the fields typed on a page, turns them into one memo, and puts a memo's fields back into
 * the page. Messages enter through receive, which drops those of other views and passes the parsed
 * rest to handleMessage; that either grows fields_ or starts a delayed fill. saveCapturedFields
 * empties fields_ into a memo under the current address, so it has to run while the view still
 * shows the page typed into. Both ways to a fill end in fillFields, which makes the final origin
 * check.
 */
#include "app/browser/JavaScriptPasswordsAdapter.h"

#include "app/browser/ViewName.h"
#include "app/services/memo/PageOrigin.h"

#include <algorithm>

namespace kv::app {

bool sameFormField(const WebPasswordsFormField& a, const WebPasswordsFormField& b) {
    return a.id == b.id && a.type == b.type && a.name == b.name && a.autocomplete == b.autocomplete;
}

JavaScriptPasswordsAdapter::JavaScriptPasswordsAdapter(PasswordsPage& page, MemoManager* memos,
                                                       TimerSource* timers)
    : page_(page), memos_(memos), timers_(timers), viewName_(makeViewName()) {}

JavaScriptPasswordsAdapter::~JavaScriptPasswordsAdapter() {
    // The timer's callback holds a bare this, so a fill still pending must not outlive the
    // adapter.
    if (timers_)
        timers_->cancel(pendingFill_);
}

void JavaScriptPasswordsAdapter::receive(std::string_view body) {
    const auto own = messageOfView(body, viewName_);
    if (!own)
        return;
    if (auto message = parseWebPasswordsMessage(*own))
        handleMessage(*message);
}

void JavaScriptPasswordsAdapter::handleMessage(const WebPasswordsMessage& message) {
    switch (message.type) {
    case WebPasswordsMessageType::fieldCaptured: {
        if (!message.field || !message.field->value || message.field->value->empty())
            return;
        // Fields of a frame from another origin (an embedded sign-in of another site, say) are
        // not this page's to remember.
        const auto page = page_.currentUrl();
        const auto pageOriginValue = page ? pageOrigin(*page) : std::nullopt;
        // The test of pageOriginValue matters: without it, two addresses that have no origin would
        // compare equal as empty optionals.
        if (!message.origin || !pageOriginValue || pageOrigin(*message.origin) != pageOriginValue)
            return;
        recordField(*message.field);
        return;
    }
    case WebPasswordsMessageType::inputAdded:
        if (!attemptContinuousAutoFill || !memos_ || !timers_ || !memos_->memoForPage(page_.currentUrl()))
            return;
        // Restarting the delay folds a burst of new inputs into one fill, counted from the last of
        // them.
        timers_->cancel(pendingFill_);
        pendingFill_ = timers_->start(fillDelay, [this] {
            pendingFill_ = 0;
            fillFromMatchingMemo();
        });
        return;
    }
}

void JavaScriptPasswordsAdapter::recordField(const WebPasswordsFormField& field) {
    // Erasing and appending, rather than overwriting in place, moves a field typed again to the
    // end of the list.
    std::erase_if(fields_, [&](const WebPasswordsFormField& old) { return sameFormField(old, field); });
    fields_.push_back(field);
}

void JavaScriptPasswordsAdapter::saveCapturedFields() {
    if (fields_.empty())
        return;
    // The list is taken before memos_ is tested, so it ends up empty without a memo list too.
    auto fields = std::exchange(fields_, {});
    if (!memos_)
        return;
    KeyValuePairs pairs;
    for (const auto& field : fields) {
        const auto masking =
            field.type == "password" ? KeyValuePair::Masking::masked : KeyValuePair::Masking::plain;
        pairs.push_back(
            KeyValuePair::make(webPasswordsFieldLabel(field), field.value.value_or(""), masking, field));
    }
    memos_->append(Memo::make("", page_.currentUrl(), std::chrono::system_clock::now(), std::move(pairs)));
}

void JavaScriptPasswordsAdapter::fillFromMatchingMemo() {
    if (!memos_)
        return;
    if (const auto memo = memos_->memoForPage(page_.currentUrl()))
        fillFields(*memo);
}

void JavaScriptPasswordsAdapter::pageSettled(const std::optional<std::string>& url) {
    if (!memos_ || !memos_->memoForPage(url))
        attemptContinuousAutoFill = false;
}

void JavaScriptPasswordsAdapter::fillFields(const Memo& memo) {
    // The memo's origin is checked again here: a caller may hand any memo.
    const auto page = page_.currentUrl();
    const auto pageOriginValue = page ? pageOrigin(*page) : std::nullopt;
    if (!pageOriginValue || !memo.url() || pageOrigin(*memo.url()) != pageOriginValue)
        return;
    for (const auto& pair : memo.keyValuePairs.get())
        page_.fillFormField(pair->webPasswordsFormField());
}

} // namespace kv::app

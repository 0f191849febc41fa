#pragma once
// The native side of a web view's saved-form-field bridge. The page's capture script reports the
// fields the user types into; they gather in a capture list (one entry per field, its latest value,
// in the order of their last capture) and, when the tab leaves the page, become one memo. Filling
// hands each captured field of the page's memo back to the fill script.
//
// Only fields from frames of the page's own origin are kept, and memos are matched by origin
// (scheme, host and port), so a value typed on one server is never offered to another. Captured
// values are secrets: nothing here logs them.
//
// A window a page opens shares its opener's message handler, so each message carries the name of
// the view it was posted in (ViewName.h): an adapter takes only its own view's messages, and keeps
// and fills them under that view's address. A pop-up never captures into its opener's list.
// Main thread only.

#include "app/browser/TabWebView.h"
#include "app/browser/WebPasswordsMessage.h"
#include "app/services/memo/MemoManager.h"
#include "app/ui/TimerSource.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// What the adapter needs of its web view.
class PasswordsPage {
public:
    virtual ~PasswordsPage() = default;
    // The address of the page the view shows: the last committed one, not one still loading.
    virtual std::optional<std::string> currentUrl() const = 0;
    // Has the page's fill script put the field's value into the matching field; a missing field
    // is passed as five absent attributes.
    virtual void fillFormField(const std::optional<WebPasswordsFormField>& field) = 0;
};

class JavaScriptPasswordsAdapter final : public PasswordsAdapter {
public:
    // How long after new inputs appear the continuous fill waits.
    static constexpr std::chrono::milliseconds fillDelay{100};

    // memos and timers may be null (a view without memos captures nothing and fills nothing);
    // both outlive the adapter.
    JavaScriptPasswordsAdapter(PasswordsPage& page, MemoManager* memos, TimerSource* timers);
    ~JavaScriptPasswordsAdapter() override;
    JavaScriptPasswordsAdapter(const JavaScriptPasswordsAdapter&) = delete;
    JavaScriptPasswordsAdapter& operator=(const JavaScriptPasswordsAdapter&) = delete;

    // A body posted to the shared handler: "<view name> <JSON text>". A message of another view is
    // left to that view's adapter; anything but a JSON text of the expected shape is dropped.
    void receive(std::string_view body);
    // The view's name, unguessable, fixed for the adapter's life.
    const std::string& viewName() const { return viewName_; }
    void handleMessage(const WebPasswordsMessage& message);

    void saveCapturedFields() override;
    void fillFromMatchingMemo() override;
    // Ends the continuous fill once the tab settles on a page with nothing of its origin to fill.
    // An address that settles while its first load is still running (a slow server) keeps it on,
    // so the page opened from a memo is still filled when that load ends.
    void pageSettled(const std::optional<std::string>& url) override;
    // Fills every captured field of memo into the page, in order.
    void fillFields(const Memo& memo);

    const std::vector<WebPasswordsFormField>& capturedFields() const { return fields_; }

private:
    void recordField(const WebPasswordsFormField& field);

    PasswordsPage& page_;
    MemoManager* memos_;
    TimerSource* timers_;
    std::string viewName_;
    std::vector<WebPasswordsFormField> fields_;
    TimerSource::TimerId pendingFill_ = 0;
};

// Whether two captured fields are the same field of a page: equal id, type, name and autocomplete
// (two absent attributes are equal); the value is not compared.
bool sameFormField(const WebPasswordsFormField& a, const WebPasswordsFormField& b);

} // namespace kv::app

/*
 * Finds the accessibility node of the page shown in a given web view, trying the cheapest way
 * first. It returns the remembered document if that still holds, else searches below the
 * remembered view node, and only then walks the application's tree to find the view. What it
 * learns is kept per token in entries_, and one mutex is held for the whole of a locate, so
 * searches on several threads run one after another.
 */
#include "app/browser/WebContentLocator.h"

#include "platform/core/MainActor.h"

#include <vector>

namespace kv::app {
namespace {

using platform::AxError;
using platform::AxResult;
using platform::AxValue;
using platform::NodeHandle;

constexpr const char* webAreaRole = "AXWebArea";

const std::string* stringValueOf(const AxResult<AxValue>& result) {
    return result ? result->as<std::string>() : nullptr;
}

bool isWebArea(const AxResult<AxValue>& role) {
    const std::string* text = stringValueOf(role);
    return text && *text == webAreaRole;
}

// Cancellation is reported on single values, so a batch must be checked before use; otherwise a
// search cut short would look like an empty tree. Other errors only make their own node yield
// nothing.
bool isCancelled(const std::vector<std::vector<AxResult<AxValue>>>& rows) {
    for (const auto& row : rows)
        for (const auto& result : row)
            if (!result && result.error() == AxError::cancelled)
                return true;
    return false;
}

} // namespace

std::string_view toString(LocateError error) {
    switch (error) {
    case LocateError::mainThread:
        return "mainThread";
    case LocateError::noApplication:
        return "noApplication";
    case LocateError::noWebView:
        return "noWebView";
    case LocateError::noDocument:
        return "noDocument";
    case LocateError::cancelled:
        return "cancelled";
    }
    return "unknown";
}

WebContentLocator::WebContentLocator(std::shared_ptr<platform::AccessibilityBackend> backend, pid_t pid)
    : WebContentLocator(std::move(backend), pid, Limits{}) {}

WebContentLocator::WebContentLocator(std::shared_ptr<platform::AccessibilityBackend> backend, pid_t pid,
                                     Limits limits)
    : backend_(std::move(backend)), pid_(pid), limits_(limits) {}

std::size_t WebContentLocator::applicationWalks() const {
    std::lock_guard lock(mutex_);
    return walks_;
}

std::expected<NodeHandle, LocateError> WebContentLocator::locate(const WebContentIdentity& identity) {
    // This stands before the lock, so a call on the main thread is turned away at once instead of
    // waiting for another thread's search.
    if (platform::MainActor::isMainThread())
        return std::unexpected(LocateError::mainThread);
    std::lock_guard lock(mutex_);
    // Read before the search: if a page is committed meanwhile, the entry is stored with the older
    // count and the next call searches again.
    const std::uint64_t generation = identity.generation();
    auto entry = entries_.find(identity.token());
    // The null test is needed because findViews stores generation 0, which is also the count of a
    // view with no page committed yet.
    if (entry != entries_.end() && entry->second.generation == generation &&
        !entry->second.document.isNull() && stillHasChildren(entry->second.document))
        return entry->second.document;

    if (entry != entries_.end()) {
        // The view node outlives navigations; only its page root is found again.
        auto document = documentBelow(entry->second.view);
        // Only noWebView means that the view node itself is gone and a walk is worth its cost.
        // Other errors go to the caller and leave the entry for the next attempt.
        if (document || document.error() != LocateError::noWebView) {
            if (!document)
                return document;
            entry->second.document = *document;
            entry->second.generation = generation;
            return document;
        }
        entries_.erase(entry);
    }
    if (auto found = findViews(identity.token()); !found)
        return std::unexpected(found.error());
    // The walk also succeeds when it did not meet the wanted view, so this lookup decides.
    entry = entries_.find(identity.token());
    if (entry == entries_.end())
        return std::unexpected(LocateError::noWebView);
    auto document = documentBelow(entry->second.view);
    if (!document) {
        // When only the document is missing, the entry stays, and the next call can start at the
        // view without another walk.
        if (document.error() == LocateError::noWebView)
            entries_.erase(entry);
        return document;
    }
    entry->second.document = *document;
    entry->second.generation = generation;
    return document;
}

// A failed read and an empty list both count as stale, which sends locate back to the view.
bool WebContentLocator::stillHasChildren(const NodeHandle& node) {
    auto children = backend_->attribute(node, "AXChildren");
    return children && !children->nodes().empty();
}

// Walks the application's tree level by level and records each view it meets, not just the wanted
// one, so later lookups of the others can skip the walk. It finishes the level on which the wanted
// view is found.
std::expected<void, LocateError> WebContentLocator::findViews(const std::string& wanted) {
    ++walks_;
    auto application = backend_->application(pid_);
    if (!application)
        return std::unexpected(application.error() == AxError::cancelled ? LocateError::cancelled
                                                                         : LocateError::noApplication);
    static const std::vector<std::string> names = {"AXChildren", "AXRole", "AXHelp"};
    static const std::vector<std::string> childrenOnly = {"AXChildren"};
    std::vector<NodeHandle> level{*application};
    // The application node's role and help are never looked at, so its children are enough.
    auto rows = backend_->attributesOfNodes(level, childrenOnly);
    std::size_t visited = 1;
    bool found = false;
    for (int depth = 1; depth <= limits_.maxDepth && !found; ++depth) {
        if (isCancelled(rows))
            return std::unexpected(LocateError::cancelled);
        std::vector<NodeHandle> next;
        for (const auto& row : rows)
            if (!row.empty() && row[0])
                for (auto& child : row[0]->nodes())
                    next.push_back(std::move(child));
        if (next.empty())
            break;
        // The limit counts the application node too. With maxNodes at 100 and 90 visited, a level
        // of 30 is cut to 10; those are still examined, then the walk ends.
        if (visited + next.size() > limits_.maxNodes)
            next.resize(limits_.maxNodes > visited ? limits_.maxNodes - visited : 0);
        visited += next.size();
        auto nextRows = backend_->attributesOfNodes(next, names);
        if (isCancelled(nextRows))
            return std::unexpected(LocateError::cancelled);
        // Descend into everything but page content and the views themselves.
        std::vector<NodeHandle> descend;
        std::vector<std::vector<AxResult<AxValue>>> descendRows;
        for (std::size_t i = 0; i < next.size() && i < nextRows.size(); ++i) {
            const auto& row = nextRows[i];
            // The row follows the order of names: children, role, help.
            if (row.size() < names.size() || isWebArea(row[1]))
                continue;
            if (const std::string* help = stringValueOf(row[2]); help && help->starts_with(tokenPrefix)) {
                auto& entry = entries_[*help];
                // The same node keeps its document and generation. A new node under a known token
                // starts afresh, since the old document was found below another node.
                if (entry.view != next[i])
                    entry = Entry{next[i], {}, 0};
                found = found || *help == wanted;
                continue;
            }
            descend.push_back(next[i]);
            // The children were fetched with this level, so they are carried over, at index 0 as
            // in the first rows, and not asked for again.
            descendRows.push_back({row[0]});
        }
        if (visited >= limits_.maxNodes)
            break;
        rows = std::move(descendRows);
    }
    return {};
}

// Searches below the view level by level and returns the first web area, so the shallowest one
// wins and web areas nested in it are not reached.
std::expected<NodeHandle, LocateError> WebContentLocator::documentBelow(const NodeHandle& view) {
    static const std::vector<std::string> names = {"AXChildren", "AXRole"};
    auto children = backend_->attribute(view, "AXChildren");
    if (!children) {
        if (children.error() == AxError::cancelled)
            return std::unexpected(LocateError::cancelled);
        // An invalid element means the view node no longer exists, which makes locate drop the
        // entry; a failure of another kind is taken as a document not there yet.
        if (children.error() == AxError::invalidElement)
            return std::unexpected(LocateError::noWebView);
        return std::unexpected(LocateError::noDocument);
    }
    std::vector<NodeHandle> level = children->nodes();
    // With a documentDepth of 2, the view's children and grandchildren are examined and nothing
    // deeper.
    for (int depth = 1; depth <= limits_.documentDepth && !level.empty(); ++depth) {
        auto rows = backend_->attributesOfNodes(level, names);
        if (isCancelled(rows))
            return std::unexpected(LocateError::cancelled);
        std::vector<NodeHandle> next;
        for (std::size_t i = 0; i < level.size() && i < rows.size(); ++i) {
            if (rows[i].size() < names.size())
                continue;
            if (isWebArea(rows[i][1]))
                return level[i];
            if (rows[i][0])
                for (auto& child : rows[i][0]->nodes())
                    next.push_back(std::move(child));
        }
        level = std::move(next);
    }
    return std::unexpected(LocateError::noDocument);
}

} // namespace kv::app

#pragma once
// The signed-in user's saved actions: loaded from the back end a little at a time, kept in
// saved-action order, matched against what the user types in a tab's query field, and updated by
// the user's ratings and by the likes and dislikes of replays. The application has one.
//
// Loads block their caller (never the main thread) and run one at a time; each asks only for the
// actions saved since the previous load started, so actions saved while a request is under way are
// asked for again by the next load. Everything else, and the published lists, belong to the main
// thread. The lists hold shared records that are never changed in place: an update replaces the
// entry in `actions` and in `matchedActions` separately.

#include "app/agents/saved_actions/SavedActionEntry.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/Published.h"
#include "platform/core/WorkQueue.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct BookmarkServices {
    using Fetch = std::function<std::expected<std::vector<SavedAction>, RequestError>(
        const std::string& userId, bool recentOnly, std::optional<std::string> startFrom)>;
    Fetch fetchSavedActions;
    // The wall-clock time; absent: the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
    // Runs the work on the main thread and waits for it; absent: MainActor::run.
    std::function<void(const std::function<void()>&)> onMainThread;

    static BookmarkServices of(const KevoltaServer& server);
};

// How a load ended, for the launch (main thread).
using BookmarksLoaded = std::function<void(bool ok)>;

class BookmarkManager {
public:
    explicit BookmarkManager(BookmarkServices services);
    ~BookmarkManager();
    BookmarkManager(const BookmarkManager&) = delete;
    BookmarkManager& operator=(const BookmarkManager&) = delete;

    // ---- published state (main thread)
    platform::Published<SavedActionList> actions{{}, platform::Announce::always};
    platform::Published<SavedActionList> matchedActions{{}, platform::Announce::always};
    platform::Published<SavedActionList> history{{}, platform::Announce::always};
    platform::Published<std::optional<SavedAction>> bestMatch{std::nullopt, platform::Announce::always};
    const std::string& previousQuery() const { return previousQuery_; }

    // ---- loading
    // Worker thread. Fetches the actions saved since the last load and puts the new ones first.
    // A failed request changes nothing and gives the client's error.
    std::expected<void, RequestError> loadBookmarks(const std::string& userId);
    // Main thread: loadBookmarks on the manager's worker; done is called on the main thread.
    void startLoadingBookmarks(const std::string& userId, BookmarksLoaded done = {});
    // "yyyy-MM-ddTHH:mm:ss.SSSZ" of the start of the last successful load; empty before one.
    std::string lastUpdatedTime() const;

    // ---- matching (main thread)
    void matchActions(const std::string& query);

    // ---- updates of one action (main thread); a list without the id is left alone
    void setRating(const std::string& id, int rating);
    void recordLikedReplay(const SavedAction& action);
    void recordDislikedReplay(const SavedAction& action);

    // The record with this id in `actions`, if any.
    std::optional<SavedAction> action(const std::string& id) const;

private:
    enum class Outcome { liked, disliked };
    void recordReplay(const SavedAction& action, Outcome outcome);
    void update(const std::string& id, const std::function<void(SavedAction&)>& change);
    void onMainThread(const std::function<void()>& work) const;

    BookmarkServices services_;
    std::string previousQuery_;
    std::mutex loadMutex_; // one load at a time
    mutable std::mutex timeMutex_;
    std::string lastUpdatedTime_; // guarded by timeMutex_
    // Main thread: false once the manager is going.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::CancellationSource lifetime_;
    std::unique_ptr<platform::WorkQueue> loads_;
};

// The manager's time text: UTC with milliseconds, "2024-03-05T14:07:09.123Z".
std::string savedActionTimeText(std::chrono::system_clock::time_point time);

} // namespace kv::app

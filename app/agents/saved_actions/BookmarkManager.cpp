/*
 * Keeps the user's saved actions in two lists, the full one and the one matching the current
 * query, and loads new ones in the background. A load fetches off the main thread, then merges on
 * it, where the observable lists are changed. Matching narrows the second list, while ratings and
 * replay results are written to both.
 */
#include "app/agents/saved_actions/BookmarkManager.h"

#include "app/agents/saved_actions/SavedActionMatching.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <ctime>
#include <future>
#include <unordered_set>

namespace kv::app {

namespace {

std::string describeOptionalTitle(const std::optional<SavedAction>& action) {
    if (!action)
        return "nil";
    return "Optional(\"" + action->title + "\")";
}

} // namespace

std::string savedActionTimeText(std::chrono::system_clock::time_point time) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Division truncates toward zero, so a time before 1970 with a part of a second is moved down
    // one. For -1 ms the seconds become -1 and the fraction 999, giving 1969-12-31T23:59:59.999Z.
    const std::time_t seconds = std::time_t(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
    const int fraction = int(((millis % 1000) + 1000) % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
    return text;
}

BookmarkServices BookmarkServices::of(const KevoltaServer& server) {
    BookmarkServices services;
    // Holds the server by reference, so the server must outlive the services and the manager made
    // from them.
    services.fetchSavedActions = [&server](const std::string& userId, bool recentOnly,
                                           std::optional<std::string> startFrom) {
        return server.fetchSavedActions(userId, recentOnly, std::move(startFrom));
    };
    return services;
}

BookmarkManager::BookmarkManager(BookmarkServices services)
    : services_(std::move(services)),
      loads_(std::make_unique<platform::WorkQueue>(platform::WorkQueue::Options{.name = "kv-bookmarks"})) {
    if (!services_.now)
        services_.now = [] { return std::chrono::system_clock::now(); };
}

BookmarkManager::~BookmarkManager() {
    // A load waiting for the main thread (where the manager goes) gives up instead of blocking it.
    *alive_ = false;
    lifetime_.cancel();
    loads_.reset();
}

void BookmarkManager::onMainThread(const std::function<void()>& work) const {
    if (services_.onMainThread) {
        services_.onMainThread(work);
        return;
    }
    // Shared with the posted job, which may run after this wait was given up and still sets the
    // promise.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The work is captured by reference and lives only as long as the caller waits; the alive flag
    // keeps a late job from touching it.
    platform::MainActor::post([alive = alive_, &work, done] {
        if (*alive)
            work();
        done->set_value();
    });
    const auto token = lifetime_.token();
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (token.isCancelled())
            return;
}

std::string BookmarkManager::lastUpdatedTime() const {
    std::lock_guard lock(timeMutex_);
    return lastUpdatedTime_;
}

std::expected<void, RequestError> BookmarkManager::loadBookmarks(const std::string& userId) {
    // Loads run one at a time, so a second one starts from the time the first has stored.
    std::lock_guard serial(loadMutex_);
    Logger::info("loading bookmarks for", userId);
    const auto since = lastUpdatedTime();
    const bool firstLoad = since.empty();
    // The start of the request: what is saved while it runs is asked for by the next load.
    const auto started = savedActionTimeText(services_.now());
    auto fetched = services_.fetchSavedActions(userId, true,
                                               firstLoad ? std::nullopt : std::optional<std::string>(since));
    // The stored time is left as it was, so the next load asks for the same span again.
    if (!fetched)
        return std::unexpected(fetched.error());
    {
        // Moved forward even when nothing new came, so the next load is no longer a first one.
        std::lock_guard lock(timeMutex_);
        lastUpdatedTime_ = started;
    }
    Logger::debug("last update date time is", started);
    if (fetched->empty()) {
        Logger::debug("no new replay action, returning");
        return {};
    }
    SavedActionList incoming;
    incoming.reserve(fetched->size());
    for (auto& action : *fetched)
        incoming.push_back(SavedActionEntry::make(std::move(action)));
    onMainThread([&] {
        // A first load replaces whatever the list held.
        SavedActionList existing = firstLoad ? SavedActionList{} : actions.get();
        std::unordered_set<std::string> seen;
        for (const auto& entry : existing)
            seen.insert(entry->action.id);
        SavedActionList merged;
        // An id already held, or repeated in the batch, is skipped and the earlier entry stays.
        // With a and b held, incoming b, c, c adds just c, giving c, a, b.
        for (auto& entry : incoming)
            if (seen.insert(entry->action.id).second)
                merged.push_back(std::move(entry));
        // Only the new entries are sorted; they go in front of the held ones, whose order is kept.
        sortSavedActions(merged);
        merged.insert(merged.end(), existing.begin(), existing.end());
        actions.set(merged);
        // The matching list starts over from the full one until the next query is matched.
        matchedActions.set(std::move(merged));
    });
    return {};
}

void BookmarkManager::startLoadingBookmarks(const std::string& userId, BookmarksLoaded done) {
    loads_->post([this, userId, done = std::move(done)](const platform::CancellationToken&) {
        auto loaded = loadBookmarks(userId);
        if (!loaded)
            Logger::error("loading saved actions failed:", loaded.error().description);
        // Posted without the manager, so the callback needs nothing of it. A load that brought no
        // new actions still reports true.
        if (done)
            platform::MainActor::post([done, ok = loaded.has_value()] { done(ok); });
    });
}

void BookmarkManager::matchActions(const std::string& query) {
    // A query that extends the last one can search the last matches alone; any other query needs
    // the full list, since entries dropped earlier may match again.
    const auto& candidates = extendsQuery(query, previousQuery_) ? matchedActions.get() : actions.get();
    auto match = matchSavedActions(candidates, query);
    // Set only after matching is done, as the candidates may be this very list.
    matchedActions.set(std::move(match.matched));
    previousQuery_ = query;
    Logger::debug("allMatches count:", match.prefixMatches);
    Logger::debug("allMatches count:", match.finalPrefixMatches);
    std::optional<SavedAction> best;
    if (match.bestMatch)
        best = match.bestMatch->action;
    Logger::debug("bestmatch:", describeOptionalTitle(best));
    bestMatch.set(std::move(best));
}

// Changes the entry with this id in both lists, or does nothing where it is absent. The change
// runs once per list on a copy of that list's entry, so it must give the same result each time.
void BookmarkManager::update(const std::string& id, const std::function<void(SavedAction&)>& change) {
    for (auto* list : {&matchedActions, &actions}) {
        auto entries = list->get();
        for (auto& entry : entries) {
            if (entry->action.id != id)
                continue;
            auto changed = entry->action;
            change(changed);
            entry = entry->with(std::move(changed));
            list->set(std::move(entries));
            // Ids are unique within a list, and the entries have just been moved away, so the loop
            // must not go on.
            break;
        }
    }
}

void BookmarkManager::setRating(const std::string& id, int rating) {
    update(id, [rating](SavedAction& action) { action.rating = rating; });
}

void BookmarkManager::recordReplay(const SavedAction& action, Outcome outcome) {
    // Counts on the stored record, not on the caller's copy, which may be older. The replay is
    // counted before dividing, so a first replay divides by 1: 3 liked of 4 scores 0.75, and one
    // more disliked makes it 0.6.
    update(action.id, [outcome](SavedAction& record) {
        if (outcome == Outcome::liked)
            ++record.replaySuccessCount;
        ++record.replayCount;
        record.score = float(record.replaySuccessCount) / float(record.replayCount);
    });
}

void BookmarkManager::recordLikedReplay(const SavedAction& action) {
    recordReplay(action, Outcome::liked);
}

void BookmarkManager::recordDislikedReplay(const SavedAction& action) {
    recordReplay(action, Outcome::disliked);
}

// Searches the full list, so an action the current query hides is still found.
std::optional<SavedAction> BookmarkManager::action(const std::string& id) const {
    for (const auto& entry : actions.get())
        if (entry->action.id == id)
            return entry->action;
    return std::nullopt;
}

} // namespace kv::app

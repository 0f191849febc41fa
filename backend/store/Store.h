#pragma once
// The back end's state: one SQLite database (store.sqlite3) and the images beside it (images/) in one
// folder. Every operation is typed, binds its values as parameters and writes in a transaction of its
// own; nothing lives in memory only. Any thread may call it (one connection, used by one caller at a
// time).

#include "backend/store/ImageFiles.h"
#include "backend/store/Sqlite.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::backend {

struct StoreError {
    std::string message;
};
template <class T> using StoreResult = std::expected<T, StoreError>;
using StoreTime = std::chrono::system_clock::time_point;

struct UserProfile {
    std::string id;
    std::optional<std::string> displayName;
    std::string email;
    std::optional<std::string> imageURL;
    std::optional<bool> ageConfirmed;
    // "active" for every user of this back end (the clients also know "waitlist").
    std::string state = "active";
};

// A program a planner made for a user's message, kept under its session id until the run ends.
struct PlannedRun {
    std::string sessionId;
    std::string userId;
    // The user's own words (what a saved action is found by).
    std::string message;
    std::string code;
    std::string agentType = "S0_planner";
};

enum class RunOutcome { succeeded, other };

struct SavedActionRecord {
    std::string id;
    std::string userId;
    std::string message;
    std::string rephrasedQuery;
    std::string code;
    std::string agentType;
    int errorLineNumber = -1;
    int replayTotal = 0;
    int replaySuccess = 0;
    int rating = 0;
    StoreTime updatedAt;
};

struct ReplayReport {
    std::string actionId;
    std::string userId;
    // Whether the user liked a replay (counts one replay).
    std::optional<bool> success;
    // -1, 0 or 1.
    std::optional<int> newRating;
};

struct KnowledgeEntry {
    std::string userId;
    std::string sessionId;
    std::string query;
    std::string agentType;
    std::string pageTitle;
    std::string url;
    nlohmann::json pivotalElements = nlohmann::json::array();
    std::string action;
    std::string userKnowledge;
};

struct StoredEvent {
    std::string kind;
    std::string sessionId;
    std::string userId;
    nlohmann::json body; // images back in place
    StoreTime createdAt;
};

struct Example {
    std::string id;
    std::string query;
    std::string code;
};

class Store {
public:
    static constexpr const char* databaseFileName = "store.sqlite3";
    static constexpr const char* imageFolderName = "images";

    // Makes the folder when missing and brings the database to the latest schema.
    static StoreResult<std::unique_ptr<Store>> open(const std::filesystem::path& folder);

    // ---- users
    StoreResult<void> putUserProfile(const UserProfile& profile);
    StoreResult<std::optional<UserProfile>> userProfile(const std::string& id);

    // ---- runs and saved actions
    // What a run keeps at most: the user's message as far as a planner reads it, and a program as long
    // as a model's answer can be. A run past them is refused, so that no record a list or a suggestion
    // reads back is larger.
    static constexpr std::size_t maxRunMessageBytes = 8 * 1024;
    static constexpr std::size_t maxRunCodeBytes = 256 * 1024;
    static constexpr std::size_t maxRunNameBytes = 256; // its session, user and agent names
    StoreResult<void> recordPlannedRun(const PlannedRun& run);
    // Ends a run. A run that succeeded with a program becomes the user's saved action under the run's
    // session id (refreshed when it exists); the result says whether one did.
    StoreResult<bool> completeRun(const std::string& sessionId, const std::string& runStatus,
                                  int errorLineNumber, RunOutcome outcome);
    // The user's saved actions, most recently updated first; only those updated after `after` if given;
    // `limit` of them after skipping the first `offset`.
    StoreResult<std::vector<SavedActionRecord>> savedActions(const std::string& userId,
                                                             std::optional<StoreTime> after,
                                                             std::size_t limit, std::size_t offset = 0);
    // The most recently updated saved actions of every user.
    StoreResult<std::vector<SavedActionRecord>> recentSavedActions(std::size_t limit);
    // False when the user has no such action.
    StoreResult<bool> recordReplay(const ReplayReport& report);

    // ---- knowledge
    StoreResult<void> addKnowledge(const KnowledgeEntry& entry);
    // The user's saved knowledge that shares the most words with the task, best first; entries sharing
    // none are left out. Empty on any failure.
    std::vector<std::string> knowledgeFor(const std::string& userId, const std::string& task,
                                          std::size_t limit);

    // ---- events the clients report (run complete, system-2 events, feedback, ...)
    StoreResult<void> addEvent(const std::string& kind, const std::string& sessionId,
                               const std::string& userId, nlohmann::json body);
    // The session's newest `limit` events of one kind, oldest first.
    static constexpr std::size_t eventsReadAtOnce = 256;
    StoreResult<std::vector<StoredEvent>> events(const std::string& kind, const std::string& sessionId,
                                                 std::size_t limit = eventsReadAtOnce);
    // The same events handed to `visit` one at a time, each read from the database only when its turn
    // comes and let go after it, so that a session of large events never sits in memory at once; visit
    // returns false to stop. With `holding`, an event whose stored text does not hold it (a key, as
    // "\"trajectory\"") is passed over without being parsed.
    enum class EventOrder { oldestFirst, newestFirst };
    StoreResult<void> visitEvents(const std::string& kind, const std::string& sessionId, EventOrder order,
                                  const std::function<bool(StoredEvent&&)>& visit,
                                  std::string_view holding = {}, std::size_t limit = eventsReadAtOnce);
    StoreResult<void> addRunStatus(const std::string& sessionId, const std::string& type,
                                   const std::string& key, const nlohmann::json& value);

    // ---- verification annotations
    // A new document for a session: the session id itself the first time, then with "_2", "_3", ...
    StoreResult<std::string> createAnnotationDoc(const std::string& sessionId);
    // False when the document does not exist.
    StoreResult<bool> addAnnotationUpload(const std::string& docId, nlohmann::json messages,
                                          nlohmann::json files);

    // ---- the developer tools' examples
    // The most recently updated examples of the type, at most limit of them and, counting their query
    // and code, at most maxBytes; oldest first.
    StoreResult<std::vector<Example>> examples(const std::string& type, std::size_t limit,
                                               std::size_t maxBytes);
    StoreResult<void> putExample(const std::string& type, const std::string& query, const std::string& code);

    const ImageFiles& images() const { return images_; }

private:
    Store(SqliteDatabase database, ImageFiles images)
        : database_(std::move(database)), images_(std::move(images)) {}
    // The JSON text of a value whose images went to files.
    std::string storedJson(nlohmann::json value) const;
    nlohmann::json loadedJson(const std::string& text) const;

    std::mutex mutex_;
    SqliteDatabase database_;
    ImageFiles images_;
};

// Milliseconds since 1970 and back.
int64_t storeMilliseconds(StoreTime time);
StoreTime storeTimeOf(int64_t milliseconds);

} // namespace kv::backend

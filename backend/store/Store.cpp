/*
 * Keeps users, runs, saved actions, knowledge, events, annotations and examples in one SQLite
 * database, with images in files beside it. Opening prepares the folder, checks the database and
 * migrates it before a Store exists. The methods then send their SQL through one helper that takes
 * the store's mutex, opens a transaction for writes and turns SQLite errors into store errors. A
 * planned run becomes a saved action when it completes with success, and replays then update that
 * action's counts. JSON values have their images moved out before they are written and put back
 * when events are read.
 */
#include "backend/store/Store.h"

#include "backend/store/KnowledgeRanking.h"
#include "backend/store/Schema.h"
#include "llm/decode/ReplyJson.h"
#include "platform/core/PrivateFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace kv::backend {
namespace {

// Only the message crosses over; the SQLite code is lost here, so a decision that depends on the
// code has to be made inside the body given to guarded.
template <class T> StoreResult<T> failed(const SqliteError& error) {
    return std::unexpected(StoreError{error.message});
}

// Runs body (which returns a SqliteResult) under the lock, in a transaction when asked, and gives its
// value or the first error.
enum class Writes { no, yes };
// The mutex is not recursive: a body that called another method using guarded would deadlock.
// Statements are locals of the body and so are finalized before the commit.
template <class Body> auto guarded(std::mutex& mutex, SqliteDatabase& database, Writes writes, Body&& body) {
    using Value = typename std::invoke_result_t<Body>::value_type;
    // Declared before the transaction, so it is destroyed after it: a rollback on an error return
    // still runs under the lock.
    std::lock_guard lock(mutex);
    std::optional<SqliteTransaction> transaction;
    if (writes == Writes::yes) {
        auto begun = SqliteTransaction::begin(database);
        if (!begun)
            return failed<Value>(begun.error());
        // Constructed in place because the transaction type can be moved into being but not
        // assigned.
        transaction.emplace(std::move(*begun));
    }
    auto result = body();
    // Returning here leaves the transaction uncommitted, which undoes whatever the body wrote
    // before its error.
    if (!result)
        return failed<Value>(result.error());
    if (transaction)
        if (auto committed = transaction->commit(); !committed)
            return failed<Value>(committed.error());
    // A void result has no value to move out, so the two cases cannot share one return.
    if constexpr (std::is_void_v<Value>)
        return StoreResult<void>{};
    else
        return StoreResult<Value>(std::move(*result));
}

int64_t nowMilliseconds() {
    return storeMilliseconds(std::chrono::system_clock::now());
}

std::optional<std::string> optionalText(const SqliteStatement& row, int column) {
    if (row.isNull(column))
        return std::nullopt;
    return row.text(column);
}

// The order is a contract with savedActionOf, which reads by position: a column added or moved
// here must be moved there too.
constexpr const char* savedActionColumns =
    "id, user_id, message, rephrased_query, code, agent_type, "
    "error_line_number, replay_total, replay_success, rating, updated_at";

// Reads the row the statement stands on and does not step. The counts are narrowed from SQLite's
// 64-bit integers to int.
SavedActionRecord savedActionOf(const SqliteStatement& row) {
    SavedActionRecord record;
    record.id = row.text(0);
    record.userId = row.text(1);
    record.message = row.text(2);
    record.rephrasedQuery = row.text(3);
    record.code = row.text(4);
    record.agentType = row.text(5);
    record.errorLineNumber = int(row.integer(6));
    record.replayTotal = int(row.integer(7));
    record.replaySuccess = int(row.integer(8));
    record.rating = int(row.integer(9));
    record.updatedAt = storeTimeOf(row.integer(10));
    return record;
}

// Expects a statement that selects savedActionColumns and is already bound. Binding errors surface
// at the first step, which is why the callers do not check bindAll. No rows gives an empty vector,
// not an error; an error part way drops the rows read so far.
SqliteResult<std::vector<SavedActionRecord>> savedActionRows(SqliteStatement& statement) {
    std::vector<SavedActionRecord> records;
    for (;;) {
        auto row = statement.step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return records;
        records.push_back(savedActionOf(statement));
    }
}

} // namespace

// Anything finer than a millisecond is cut off, so a time that goes through the database and back
// can come out slightly earlier than it went in.
int64_t storeMilliseconds(StoreTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

StoreTime storeTimeOf(int64_t milliseconds) {
    return StoreTime(
        std::chrono::duration_cast<StoreTime::duration>(std::chrono::milliseconds(milliseconds)));
}

// The order matters: the folder must exist before the images and the database can be put in it,
// and the integrity check comes before the migration so that no script writes to a damaged file.
// The first failure ends the opening with a message for the user, and what was already created
// stays on disk.
StoreResult<std::unique_ptr<Store>> Store::open(const std::filesystem::path& folder) {
    if (auto made = platform::ownPrivateFolder(folder); !made)
        return std::unexpected(StoreError{"cannot make the data folder: " + made.error()});
    auto images = ImageFiles::open(folder / imageFolderName);
    if (!images)
        return std::unexpected(StoreError{images.error()});
    // O_EXCL makes the call fail when the file exists, and that failure is ignored on purpose: an
    // existing database keeps its mode and content. Other failures are left for
    // SqliteDatabase::open to report. SQLite accepts the empty file as a new database.
    const auto file = folder / databaseFileName;
    // Made for the user alone before SQLite makes it with the default mode; its journals take the
    // file's mode.
    if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        fd >= 0)
        ::close(fd);
    auto database = SqliteDatabase::open(file);
    if (!database)
        return std::unexpected(
            StoreError{"cannot open the database " + file.string() + ": " + database.error().message});
    // Damage inside the file shows only when a damaged page is read: every write touching it would
    // fail, one by one, with nobody told why.
    if (auto checked = database->checkIntegrity(); !checked)
        return std::unexpected(
            StoreError{"the database " + file.string() + " is damaged (" + checked.error().message +
                       "): move it elsewhere to start with an empty one, or put back a copy"});
    if (auto migrated = migrate(*database); !migrated)
        return std::unexpected(
            StoreError{"cannot bring the database up to date: " + migrated.error().message});
    return std::unique_ptr<Store>(new Store(std::move(*database), std::move(*images)));
}

// Takes the value by copy because externalize changes it in place; it has to run before the dump
// so that the text no longer carries the images. Invalid UTF-8 is replaced rather than thrown on,
// so a stray byte in a string does not lose the whole record.
std::string Store::storedJson(nlohmann::json value) const {
    images_.externalize(value);
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The reverse of storedJson. Text that cannot be parsed gives JSON null instead of an error, so
// one unreadable row does not stop a listing; callers must expect null.
nlohmann::json Store::loadedJson(const std::string& text) const {
    auto value = llm::decode::parseReply(text);
    if (!value)
        return nullptr;
    images_.internalize(*value);
    // The value is only a part of the local holder, so without the move it would be copied.
    return std::move(*value);
}

// ---- users

StoreResult<void> Store::putUserProfile(const UserProfile& profile) {
    return guarded(mutex_, database_, Writes::yes, [&]() -> SqliteResult<void> {
        // The numbered parameters serve both the insert and the update. On an update a missing age
        // confirmation keeps the stored one through COALESCE, while a missing name or image
        // overwrites with NULL. The state is written on insert only: an existing user's state
        // stays as it is.
        auto statement = database_.prepare(
            "INSERT INTO users (id, display_name, email, image_url, age_confirmed, state, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (id) DO UPDATE SET display_name = ?2, email = "
            "?3, "
            "image_url = ?4, age_confirmed = COALESCE(?5, age_confirmed), updated_at = ?7");
        if (!statement)
            return std::unexpected(statement.error());
        return statement
            ->bindAll(profile.id, profile.displayName, profile.email, profile.imageURL, profile.ageConfirmed,
                      profile.state, nowMilliseconds())
            .run();
    });
}

// An unknown id is a success holding an empty optional; an error means the query itself failed.
StoreResult<std::optional<UserProfile>> Store::userProfile(const std::string& id) {
    return guarded(mutex_, database_, Writes::no, [&]() -> SqliteResult<std::optional<UserProfile>> {
        auto statement = database_.prepare(
            "SELECT id, display_name, email, image_url, age_confirmed, state FROM users WHERE id = ?1");
        if (!statement)
            return std::unexpected(statement.error());
        auto row = statement->bindAll(id).step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return std::optional<UserProfile>{};
        // Braces fill the profile in member order, so the age slot is held empty until column 4
        // has been looked at.
        UserProfile profile{statement->text(0), optionalText(*statement, 1),
                            statement->text(2), optionalText(*statement, 3),
                            std::nullopt,       statement->text(5)};
        // Three states are kept apart: NULL is "not known", 0 is false, any other number is true.
        // Read as a plain integer, NULL would turn into false.
        if (!statement->isNull(4))
            profile.ageConfirmed = statement->integer(4) != 0;
        return std::optional<UserProfile>(std::move(profile));
    });
}

// ---- runs and saved actions

StoreResult<void> Store::recordPlannedRun(const PlannedRun& run) {
    // Checked before the lock is taken, so an oversized run costs no transaction. Sizes are in
    // bytes, and a text of exactly the maximum is accepted.
    if (run.message.size() > maxRunMessageBytes || run.code.size() > maxRunCodeBytes ||
        run.sessionId.size() > maxRunNameBytes || run.userId.size() > maxRunNameBytes ||
        run.agentType.size() > maxRunNameBytes)
        return std::unexpected(StoreError{"the run is too large to keep"});
    return guarded(mutex_, database_, Writes::yes, [&]() -> SqliteResult<void> {
        // There is one row per session: planning again replaces the message and code and clears
        // status and completion time, so the new plan does not appear finished with the old plan's
        // result.
        auto statement = database_.prepare(
            "INSERT INTO runs (session_id, user_id, message, code, agent_type, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (session_id) DO UPDATE SET user_id = ?2, "
            "message = ?3, code = ?4, agent_type = ?5, created_at = ?6, run_status = NULL, completed_at = "
            "NULL");
        if (!statement)
            return std::unexpected(statement.error());
        return statement
            ->bindAll(run.sessionId, run.userId, run.message, run.code, run.agentType, nowMilliseconds())
            .run();
    });
}

// Stores the outcome and, on success, copies the run into the saved actions in the same
// transaction. True means an action was saved. False is not an error: the run did not succeed, the
// session is unknown, or its code or user id is empty.
StoreResult<bool> Store::completeRun(const std::string& sessionId, const std::string& runStatus,
                                     int errorLineNumber, RunOutcome outcome) {
    return guarded(mutex_, database_, Writes::yes, [&]() -> SqliteResult<bool> {
        // Read once, so the run's completion and the action's update carry the same time.
        const int64_t time = nowMilliseconds();
        // Must come before the copy below, which takes error_line_number from this row. An unknown
        // session updates no row and is not an error.
        auto update = database_.prepare("UPDATE runs SET run_status = ?2, error_line_number = ?3, "
                                        "completed_at = ?4 WHERE session_id = ?1");
        if (!update)
            return std::unexpected(update.error());
        if (auto done = update->bindAll(sessionId, runStatus, errorLineNumber, time).run(); !done)
            return std::unexpected(done.error());
        // Returning a value, not an error, lets guarded commit the status just written.
        if (outcome != RunOutcome::succeeded)
            return false;
        // The session id becomes the action's id, so completing the same session twice updates one
        // action. The update leaves replay counts and rating out, so they survive it.
        auto save = database_.prepare(
            "INSERT INTO saved_actions (id, user_id, message, code, agent_type, error_line_number, "
            "updated_at) "
            "SELECT session_id, user_id, message, code, agent_type, error_line_number, ?2 FROM runs "
            "WHERE session_id = ?1 AND code <> '' AND user_id <> '' "
            "ON CONFLICT (id) DO UPDATE SET code = excluded.code, message = excluded.message, "
            "error_line_number = excluded.error_line_number, updated_at = excluded.updated_at");
        if (!save)
            return std::unexpected(save.error());
        if (auto done = save->bindAll(sessionId, time).run(); !done)
            return std::unexpected(done.error());
        // The count is of the connection's last write, so it has to be read before the lock is
        // released. An INSERT whose SELECT found nothing gives 0.
        return sqlite3_changes(database_.handle()) > 0;
    });
}

// One page of a user's actions, newest first. `after` is exclusive: an action updated at exactly
// that millisecond is left out.
StoreResult<std::vector<SavedActionRecord>> Store::savedActions(const std::string& userId,
                                                                std::optional<StoreTime> after,
                                                                std::size_t limit, std::size_t offset) {
    return guarded(mutex_, database_, Writes::no, [&]() -> SqliteResult<std::vector<SavedActionRecord>> {
        // The id breaks ties between equal times; without it, rows could change places between two
        // pages and be shown twice or missed.
        auto statement = database_.prepare(std::string("SELECT ") + savedActionColumns +
                                           " FROM saved_actions WHERE user_id = ?1 AND updated_at > ?2 "
                                           "ORDER BY updated_at DESC, id LIMIT ?3 OFFSET ?4");
        if (!statement)
            return std::unexpected(statement.error());
        // Without `after` the smallest integer lets every real time pass, so one query serves both
        // cases. The offset is capped because a larger one would turn negative, which SQLite
        // treats as 0: a page far past the end would show the first page again.
        statement->bindAll(userId, after ? storeMilliseconds(*after) : INT64_MIN, int64_t(limit),
                           int64_t(std::min<std::size_t>(offset, INT64_MAX)));
        return savedActionRows(*statement);
    });
}

// The same order as savedActions, but over the actions of all users.
StoreResult<std::vector<SavedActionRecord>> Store::recentSavedActions(std::size_t limit) {
    return guarded(mutex_, database_, Writes::no, [&]() -> SqliteResult<std::vector<SavedActionRecord>> {
        auto statement = database_.prepare(std::string("SELECT ") + savedActionColumns +
                                           " FROM saved_actions ORDER BY updated_at DESC, id LIMIT ?1");
        if (!statement)
            return std::unexpected(statement.error());
        statement->bindAll(int64_t(limit));
        return savedActionRows(*statement);
    });
}

// Counts a replay and takes over a new rating; either may be absent. False means that this user
// has no action of that id, so one user's report cannot change another's action.
StoreResult<bool> Store::recordReplay(const ReplayReport& report) {
    return guarded(mutex_, database_, Writes::yes, [&]() -> SqliteResult<bool> {
        // Bound as ?3, which drives both counters. Success gives 1: total + 1, success + 1.
        // Failure gives 0: total + 1, success + 0. No result gives NULL: IS NOT NULL yields 0 and
        // COALESCE yields 0, so both stay and only the rating and the time can change.
        std::optional<int64_t> liked;
        if (report.success)
            liked = *report.success ? 1 : 0;
        auto statement =
            database_.prepare("UPDATE saved_actions SET replay_total = replay_total + (?3 IS NOT NULL), "
                              "replay_success = replay_success + COALESCE(?3, 0), rating = COALESCE(?4, "
                              "rating), updated_at = ?5 "
                              "WHERE id = ?1 AND user_id = ?2");
        if (!statement)
            return std::unexpected(statement.error());
        if (auto done =
                statement->bindAll(report.actionId, report.userId, liked, report.newRating, nowMilliseconds())
                    .run();
            !done)
            return std::unexpected(done.error());
        return sqlite3_changes(database_.handle()) > 0;
    });
}

// ---- knowledge

StoreResult<void> Store::addKnowledge(const KnowledgeEntry& entry) {
    return guarded(mutex_, database_, Writes::yes, [&]() -> SqliteResult<void> {
        auto statement = database_.prepare(
            "INSERT INTO knowledge (user_id, session_id, query, agent_type, page_title, url, "
            "pivotal_elements, "
            "action, user_knowledge, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        if (!statement)
            return std::unexpected(statement.error());
        return statement
            ->bindAll(entry.userId, entry.sessionId, entry.query, entry.agentType, entry.pageTitle, entry.url,
                      storedJson(entry.pivotalElements), entry.action, entry.userKnowledge, nowMilliseconds())
            .run();
    });
}

// Returns the texts alone, best match first. A database error gives an empty list, the same as no
// match, so the caller goes on without knowledge.
std::vector<std::string> Store::knowledgeFor(const std::string& userId, const std::string& task,
                                             std::size_t limit) {
    // The newest entries are the candidates; a user's knowledge is small, so ranking them here is cheap.
    constexpr int64_t candidates = 2000;
    // Newest first here decides ties later: the ranking sort is stable, so of two entries with
    // equal scores the newer one wins. The id settles entries saved in the same millisecond.
    auto entries = guarded(mutex_, database_, Writes::no, [&]() -> SqliteResult<std::vector<KnowledgeText>> {
        auto statement = database_.prepare("SELECT user_knowledge, query, page_title FROM knowledge "
                                           "WHERE user_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2");
        if (!statement)
            return std::unexpected(statement.error());
        statement->bindAll(userId, candidates);
        std::vector<KnowledgeText> texts;
        for (;;) {
            auto row = statement->step();
            if (!row)
                return std::unexpected(row.error());
            if (!*row)
                return texts;
            // The space keeps the query's last word and the title's first word from merging into
            // one.
            texts.push_back({statement->text(0), statement->text(1) + " " + statement->text(2)});
        }
    });
    if (!entries)
        return {};
    // Runs after guarded has returned, so the word counting does not hold the lock.
    return rankKnowledge(task, *entries, limit);
}

// ---- events

StoreResult<void> Store::addEvent(const std::string& kind, const std::string& sessionId,
                                  const std::string& userId, nlohmann::json body) {
    // Images go to files before the transaction: a file without a row is harmless, a row without its
    // file is not.
    const std::string text = storedJson(std::move(body));
    return guarded(mutex_, database_, Writes::yes, [&]() -> SqliteResult<void> {
        auto statement = database_.prepare(
            "INSERT INTO events (kind, session_id, user_id, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!statement)
            return std::unexpected(statement.error());
        return statement->bindAll(kind, sessionId, userId, text, nowMilliseconds()).run();
    });
}

// Gives the newest `limit` events, but in the order they happened: with ids 1 to 5 and a limit of
// 3 the result is 3, 4, 5. All bodies are in memory at once; visitEvents hands them over one at a
// time.
StoreResult<std::vector<StoredEvent>> Store::events(const std::string& kind, const std::string& sessionId,
                                                    std::size_t limit) {
    std::vector<StoredEvent> events;
    auto visited = visitEvents(
        kind, sessionId, EventOrder::oldestFirst,
        [&](StoredEvent&& event) {
            events.push_back(std::move(event));
            return true;
        },
        {}, limit);
    if (!visited)
        return std::unexpected(visited.error());
    return events;
}

// Collects the ids first and then loads one row at a time, so only one body is held and other
// threads can use the store between rows. The visitor runs without the lock and may call the store
// itself. It stops the walk by returning false, which still counts as success. On an error, events
// already handed over stay handed over.
StoreResult<void> Store::visitEvents(const std::string& kind, const std::string& sessionId, EventOrder order,
                                     const std::function<bool(StoredEvent&&)>& visit,
                                     std::string_view holding, std::size_t limit) {
    auto ids = guarded(mutex_, database_, Writes::no, [&]() -> SqliteResult<std::vector<int64_t>> {
        // Sorted downwards even for oldestFirst, so that the limit keeps the newest events; the
        // reversal below then sets the order asked for.
        auto statement = database_.prepare(
            "SELECT id FROM events WHERE session_id = ?1 AND kind = ?2 ORDER BY id DESC LIMIT ?3");
        if (!statement)
            return std::unexpected(statement.error());
        // Capped so that a huge limit does not turn negative in the cast.
        statement->bindAll(sessionId, kind, int64_t(std::min<std::size_t>(limit, INT64_MAX)));
        std::vector<int64_t> found;
        for (;;) {
            auto row = statement->step();
            if (!row)
                return std::unexpected(row.error());
            if (!*row)
                return found;
            found.push_back(statement->integer(0));
        }
    });
    if (!ids)
        return std::unexpected(ids.error());
    if (order == EventOrder::oldestFirst)
        std::reverse(ids->begin(), ids->end());
    for (const int64_t id : *ids) {
        // The row's text is read under the lock, its value built outside it.
        auto row = guarded(mutex_, database_, Writes::no, [&]() -> SqliteResult<std::optional<StoredEvent>> {
            auto statement = database_.prepare(
                "SELECT kind, session_id, user_id, body, created_at FROM events WHERE id = ?1");
            if (!statement)
                return std::unexpected(statement.error());
            statement->bindAll(id);
            auto found = statement->step();
            if (!found)
                return std::unexpected(found.error());
            if (!*found)
                return std::optional<StoredEvent>(); // removed since
            // The body is still raw text here, wrapped as a JSON string and not parsed, so the
            // search below can work on it first.
            return StoredEvent{statement->text(0), statement->text(1), statement->text(2),
                               nlohmann::json(statement->text(3)), storeTimeOf(statement->integer(4))};
        });
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            continue;
        StoredEvent event = std::move(**row);
        const auto& text = event.body.get_ref<const std::string&>();
        // Searches the text as stored, which spares parsing and image loading for events that do
        // not match. The wanted text must therefore be spelled as in compact JSON, with its
        // escapes. Events skipped here still count against the limit, since that was applied to
        // the ids.
        if (!holding.empty() && text.find(holding) == std::string::npos)
            continue;
        // `text` refers into event.body, so it is valid only until this assignment; loadedJson has
        // finished with it by then.
        event.body = loadedJson(text);
        if (!visit(std::move(event)))
            break;
    }
    return {};
}

// Appends a record even when the session already has one of the same type and key, so earlier
// values remain and the row ids give their order.
StoreResult<void> Store::addRunStatus(const std::string& sessionId, const std::string& type,
                                      const std::string& key, const nlohmann::json& value) {
    const std::string text = storedJson(value);
    return guarded(mutex_, database_, Writes::yes, [&]() -> SqliteResult<void> {
        auto statement =
            database_.prepare("INSERT INTO run_status (session_id, type, key, value, created_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!statement)
            return std::unexpected(statement.error());
        return statement->bindAll(sessionId, type, key, text, nowMilliseconds()).run();
    });
}

// ---- verification annotations

StoreResult<std::string> Store::createAnnotationDoc(const std::string& sessionId) {
    return guarded(mutex_, database_, Writes::yes, [&]() -> SqliteResult<std::string> {
        auto count = database_.prepare("SELECT COUNT(*) FROM annotation_docs WHERE session_id = ?1");
        if (!count)
            return std::unexpected(count.error());
        auto row = count->bindAll(sessionId).step();
        if (!row)
            return std::unexpected(row.error());
        auto insert = database_.prepare(
            "INSERT INTO annotation_docs (doc_id, session_id, created_at) VALUES (?1, ?2, ?3)");
        if (!insert)
            return std::unexpected(insert.error());
        // A name another session's numbering already took moves on to the next number.
        for (int64_t number = count->integer(0) + 1;; ++number) {
            const std::string docId = number == 1 ? sessionId : sessionId + "_" + std::to_string(number);
            // A statement that has been stepped takes no new bindings until it is reset. On the
            // first round this changes nothing.
            insert->reset();
            auto done = insert->bindAll(docId, sessionId, nowMilliseconds()).run();
            if (done)
                return docId;
            // Only a taken name is worth another try; any other error would come back on each
            // number and loop on. A failed insert undoes just itself, so the transaction can go
            // on.
            if (done.error().code != SQLITE_CONSTRAINT_PRIMARYKEY)
                return std::unexpected(done.error());
        }
    });
}

// False means that no document has this id.
StoreResult<bool> Store::addAnnotationUpload(const std::string& docId, nlohmann::json messages,
                                             nlohmann::json files) {
    // Both texts are made before the lock is taken, so moving images to files does not hold up
    // other threads.
    const std::string messagesText = storedJson(std::move(messages));
    const std::string filesText = storedJson(std::move(files));
    return guarded(mutex_, database_, Writes::yes, [&]() -> SqliteResult<bool> {
        // Selecting from annotation_docs makes the insert depend on the document: an unknown id
        // selects no row and so inserts none. The tables declare no foreign key that would catch
        // this.
        auto statement =
            database_.prepare("INSERT INTO annotation_uploads (doc_id, messages, files, created_at) "
                              "SELECT doc_id, ?2, ?3, ?4 FROM annotation_docs WHERE doc_id = ?1");
        if (!statement)
            return std::unexpected(statement.error());
        if (auto done = statement->bindAll(docId, messagesText, filesText, nowMilliseconds()).run(); !done)
            return std::unexpected(done.error());
        return sqlite3_changes(database_.handle()) > 0;
    });
}

// ---- examples

StoreResult<std::vector<Example>> Store::examples(const std::string& type, std::size_t limit,
                                                  std::size_t maxBytes) {
    return guarded(mutex_, database_, Writes::no, [&]() -> SqliteResult<std::vector<Example>> {
        auto statement = database_.prepare("SELECT rowid, query, code FROM examples WHERE type = ?1 "
                                           "ORDER BY updated_at DESC, rowid DESC LIMIT ?2");
        if (!statement)
            return std::unexpected(statement.error());
        statement->bindAll(type, int64_t(limit));
        std::vector<Example> examples;
        std::size_t bytes = 0;
        for (;;) {
            auto row = statement->step();
            if (!row)
                return std::unexpected(row.error());
            if (!*row)
                break;
            Example example{std::to_string(statement->integer(0)), statement->text(1), statement->text(2)};
            // Added before the test, so the example that crosses the budget is left out and ends
            // the search, even if an older, smaller one would fit. With maxBytes 100 and sizes 60,
            // 30, 20 from the newest: 60, 90, then 110 stops, leaving two. A newest example above
            // the budget gives an empty list.
            bytes += example.query.size() + example.code.size();
            if (bytes > maxBytes)
                break;
            examples.push_back(std::move(example));
        }
        std::reverse(examples.begin(), examples.end());
        return examples;
    });
}

// Type and query together name an example, so the same pair again replaces the code. The new time
// moves it to the front of the newest-first choice in examples, while its rowid, which is given
// out as the id, stays the same.
StoreResult<void> Store::putExample(const std::string& type, const std::string& query,
                                    const std::string& code) {
    return guarded(mutex_, database_, Writes::yes, [&]() -> SqliteResult<void> {
        auto statement = database_.prepare("INSERT INTO examples (type, query, code, updated_at) "
                                           "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (type, query) DO UPDATE "
                                           "SET code = ?3, updated_at = ?4");
        if (!statement)
            return std::unexpected(statement.error());
        return statement->bindAll(type, query, code, nowMilliseconds()).run();
    });
}

} // namespace kv::backend

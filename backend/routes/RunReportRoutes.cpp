// What agents report about their runs: run complete (a successful planned run becomes a saved action),
// run status, system-2 events with their trajectories (read back by get_system2_trajectory), subtask
// events and the planner cache test.

#include "backend/routes/DataRouteParts.h"
#include "backend/routes/WireTime.h"
#include "backend/store/Store.h"

#include <algorithm>
#include <cstdint>

namespace kv::backend {
namespace {

// Statuses that say the user got what they asked for: the run's program is worth replaying.
RunOutcome outcomeOf(std::string_view status) {
    return status == "success" || status == "human.like" ? RunOutcome::succeeded : RunOutcome::other;
}

Reply runComplete(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    auto docId = requiredText(*body, "doc_id");
    if (!docId)
        return badRequest("the report needs \"doc_id\"");
    const std::string status = stringField(*body, "run_status").value_or("");
    const int errorLine =
        int(std::clamp<int64_t>(integerField(*body, "error_line_number").value_or(-1), -1, INT32_MAX));
    if (!store.addEvent("run_complete", *docId, requestUserId(request, *body), *body))
        return storeFailed();
    if (!store.completeRun(*docId, status, errorLine, outcomeOf(status)))
        return storeFailed();
    return succeeded();
}

// An event kept as it came, under the session its "key" field names (none when key is empty).
Handler sessionEvent(Store& store, std::string kind, std::string key) {
    return [&store, kind = std::move(kind), key = std::move(key)](const Request& request,
                                                                  const platform::CancellationToken&) {
        auto body = request.jsonObject();
        if (!body)
            return badRequest(body.error());
        auto session = key.empty() ? std::optional<std::string>("") : requiredText(*body, key);
        if (!session)
            return badRequest("the event needs \"" + key + "\"");
        if (!store.addEvent(kind, *session, requestUserId(request, *body), std::move(*body)))
            return storeFailed();
        return succeeded();
    };
}

Reply updateRunStatus(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    auto docId = requiredText(*body, "doc_id");
    auto type = stringField(*body, "run_status_type");
    auto key = stringField(*body, "run_status_key");
    const auto value = body->find("run_status_value");
    if (!docId || !type || !key || value == body->end())
        return badRequest("the status needs \"doc_id\", \"run_status_type\", \"run_status_key\" and "
                          "\"run_status_value\"");
    if (!store.addRunStatus(*docId, *type, *key, *value))
        return storeFailed();
    return succeeded();
}

Reply system2Trajectory(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    auto docId = requiredText(*body, "doc_id");
    if (!docId)
        return badRequest("the request needs \"doc_id\"");
    const std::string user = stringField(*body, "user_id").value_or("");
    // The newest event of the session that carries a trajectory (and is the asking user's), read one
    // event at a time from the newest.
    std::optional<Reply> found;
    const auto visited = store.visitEvents(
        "system2_event", *docId, Store::EventOrder::newestFirst,
        [&](StoredEvent&& event) {
            if (!user.empty() && !event.userId.empty() && event.userId != user)
                return true;
            const auto data = event.body.find("system2_data");
            if (data == event.body.end() || !data->is_object())
                return true;
            auto query = stringField(*data, "query");
            const auto trajectory = data->find("trajectory");
            if (!query || trajectory == data->end() || !trajectory->is_array())
                return true;
            found = Reply::json({{"doc_id", *docId},
                                 {"query", *query},
                                 {"trajectory", std::move(*trajectory)},
                                 {"created_at", httpDate(event.createdAt)}});
            return false;
        },
        trajectoryKey);
    if (!visited)
        return storeFailed();
    if (found)
        return std::move(*found);
    return Reply::error(404, "no trajectory for this document");
}

} // namespace

void addRunReportRoutes(RouteTable& table, const DataRoutesServices& services) {
    Store& store = services.store;
    addCloudFunction(
        table, "POST", "run_complete",
        [&store](const Request& request, const platform::CancellationToken&) {
            return runComplete(store, request);
        },
        eventBodyBytes);
    addCloudFunction(table, "POST", "test/planner/run_complete",
                     sessionEvent(store, "planner_cache_test", ""), eventBodyBytes);
    addCloudFunction(
        table, "POST", "update_run_status",
        [&store](const Request& request, const platform::CancellationToken&) {
            return updateRunStatus(store, request);
        },
        eventBodyBytes);
    // Two bodies reach it: an agent's run record ("system2_data") and human feedback ("data",
    // "human_feedback"); both are kept whole, up to
    // the bound of an event.
    addCloudFunction(table, "POST", "system2_event", sessionEvent(store, "system2_event", "session_id"),
                     eventBodyBytes);
    addCloudFunction(table, "POST", "system2_subtask_event",
                     sessionEvent(store, "system2_subtask_event", "session_id"), eventBodyBytes);
    addCloudFunction(
        table, "POST", "get_system2_trajectory",
        [&store](const Request& request, const platform::CancellationToken&) {
            return system2Trajectory(store, request);
        },
        queryBodyBytes);
}

} // namespace kv::backend

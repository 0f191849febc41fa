// Saved actions: the user's list, replay results and ratings, replay feedback, and the programs of the
// subtasks a saved run went through.

#include "backend/routes/DataRouteParts.h"
#include "backend/routes/WireTime.h"
#include "backend/store/Store.h"

namespace kv::backend {
namespace {

// A list comes in pages: "limit" records (at most maxPageSize, defaultPageSize when not given) after
// the first "offset" ones. A client that wants the whole list asks until a page comes back short.
constexpr std::size_t defaultPageSize = 100;
constexpr std::size_t maxPageSize = 500;

struct Page {
    std::size_t limit = defaultPageSize;
    std::size_t offset = 0;
};

// A missing field keeps its default, while one that is present but not an integer in range refuses
// the whole request. Nothing is clamped: a limit of 500 passes, 0 and 501 are errors.
std::expected<Page, std::string> pageOf(const nlohmann::json& body) {
    Page page;
    if (body.contains("limit")) {
        const auto limit = integerField(body, "limit");
        if (!limit || *limit < 1 || *limit > int64_t(maxPageSize))
            return std::unexpected("\"limit\" is a whole number from 1 to " + std::to_string(maxPageSize));
        page.limit = std::size_t(*limit);
    }
    if (body.contains("offset")) {
        const auto offset = integerField(body, "offset");
        if (!offset || *offset < 0)
            return std::unexpected(std::string("\"offset\" is a whole number from 0"));
        // The check above has ruled out negative values, which this unsigned cast would turn into
        // huge offsets.
        page.offset = std::size_t(*offset);
    }
    return page;
}

nlohmann::json recordOf(const SavedActionRecord& action) {
    return {{"id", action.id},
            {"user_id", action.userId},
            {"message", action.message},
            {"rephrased_query", action.rephrasedQuery},
            {"code", action.code},
            {"agent_type", action.agentType},
            {"update_time", httpDate(action.updatedAt)},
            {"error_line_number", action.errorLineNumber},
            {"bookmark_replay_total", action.replayTotal},
            {"bookmark_replay_success", action.replaySuccess},
            {"rating", action.rating}};
}

// The user comes from the path, not the body: at(0) is the value of the "{}" in the route's
// pattern, so that pattern must keep its placeholder. Both the start time and the page are checked
// before the store is asked.
Reply listSavedActions(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    // Stays empty when the body gives no start time, and the store is then asked without one. A
    // text that does not parse is refused rather than treated as missing.
    std::optional<StoreTime> after;
    if (auto since = stringField(*body, "start_from")) {
        after = parseInternetDateTime(*since);
        if (!after)
            return badRequest("\"start_from\" is not an ISO 8601 date-time");
    }
    const auto page = pageOf(*body);
    if (!page)
        return badRequest(page.error());
    // Every saved action counts as recent: "check_recent" narrows nothing here.
    auto actions = store.savedActions(request.pathParameters.at(0), after, page->limit, page->offset);
    if (!actions)
        return storeFailed();
    // Made an array explicitly, because a default json value is null: a user with no saved actions
    // gets [] and not null.
    nlohmann::json records = nlohmann::json::array();
    for (const auto& action : *actions)
        records.push_back(recordOf(action));
    return Reply::json(records);
}

// Checks the whole report before the store sees any of it, so a bad rating leaves the replay
// unrecorded too.
Reply postReplay(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    auto id = requiredText(*body, "id");
    auto user = stringField(*body, "user_id");
    if (!id || !user)
        return badRequest("the replay report needs \"id\" and \"user_id\"");
    // The rating starts out empty, which keeps a report without one apart from a report that sets
    // the rating to 0.
    ReplayReport report{*id, *user, booleanField(*body, "success"), std::nullopt};
    if (auto rating = integerField(*body, "new_rating")) {
        if (*rating < -1 || *rating > 1)
            return badRequest("\"new_rating\" is -1, 0 or 1");
        report.newRating = int(*rating);
    }
    auto recorded = store.recordReplay(report);
    if (!recorded)
        return storeFailed();
    // The result has two layers: the outer one says whether the store worked (checked above), the
    // inner one whether it found the action. Only the second is the client's 404.
    if (!*recorded)
        return Reply::error(404, "no such saved action");
    return succeeded();
}

Reply postReplayFeedback(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    auto id = requiredText(*body, "id");
    if (!id || !stringField(*body, "feedback"))
        return badRequest("the feedback needs \"id\" and \"feedback\"");
    // The body is stored whole as the event, filed under the action's id, so fields beside
    // "feedback" are kept as well.
    if (!store.addEvent("replay_feedback", *id, requestUserId(request, *body), std::move(*body)))
        return storeFailed();
    return succeeded();
}

// The statements of a recorded trajectory up to "stop()", one per line (steps with an action and an
// explanation only, as the replaying client reads them).
std::string programOf(const nlohmann::json& trajectory) {
    std::string program;
    if (!trajectory.is_array())
        return program;
    for (const auto& step : trajectory) {
        if (!step.is_object())
            continue;
        auto action = stringField(step, "action");
        if (!action || !stringField(step, "explanation"))
            continue;
        // This test comes after the one for an explanation, so a "stop()" without an explanation
        // is skipped like any other such step and does not end the program. Steps a, b (no
        // explanation), c, stop(), d give "a\nc".
        if (*action == "stop()")
            break;
        program += (program.empty() ? "" : "\n") + *action;
    }
    return program;
}

// Answers with an object that maps each subtask's query to its program, built from the events
// recorded under the action id. With no usable event the answer is {}.
Reply subtaskActionCodes(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    auto actionId = requiredText(*body, "action_id");
    if (!actionId)
        return badRequest("the request needs \"action_id\"");
    nlohmann::json codes = nlohmann::json::object();
    const auto visited = store.visitEvents(
        "system2_subtask_event", *actionId, Store::EventOrder::oldestFirst,
        [&](StoredEvent&& event) {
            const auto data = event.body.find("system2_data");
            if (data == event.body.end() || !data->is_object())
                return true;
            auto query = stringField(*data, "query");
            auto outcome = stringField(*data, "outcome");
            // An event without an outcome counts as a success; only an outcome that is given and
            // differs from "success" drops it.
            if (!query || (outcome && *outcome != "success"))
                return true;
            // Events come oldest first, so for a repeated query the newest program replaces the
            // earlier ones. An empty program is not written, so a later run without usable steps
            // leaves the earlier program in place. A missing trajectory becomes null, for which
            // programOf returns an empty text.
            if (auto program = programOf(data->value("trajectory", nlohmann::json())); !program.empty())
                codes[*query] = std::move(program);
            return true;
        },
        trajectoryKey);
    if (!visited)
        return storeFailed();
    return Reply::json(codes);
}

} // namespace

void addSavedActionRoutes(RouteTable& table, const DataRoutesServices& services) {
    // The handlers below capture the store itself by reference, not this local name, so the store
    // must outlive the table.
    Store& store = services.store;
    table.add(
        "POST", "/queries/user/{}",
        [&store](const Request& request, const platform::CancellationToken&) {
            return listSavedActions(store, request);
        },
        queryBodyBytes);
    table.add(
        "POST", "/bookmark_action/replay",
        [&store](const Request& request, const platform::CancellationToken&) {
            return postReplay(store, request);
        },
        queryBodyBytes);
    addCloudFunction(
        table, "POST", "bookmark_action/replay/feedback",
        [&store](const Request& request, const platform::CancellationToken&) {
            return postReplayFeedback(store, request);
        },
        eventBodyBytes);
    addCloudFunction(
        table, "POST", "get_subtask_action_codes",
        [&store](const Request& request, const platform::CancellationToken&) {
            return subtaskActionCodes(store, request);
        },
        queryBodyBytes);
}

} // namespace kv::backend

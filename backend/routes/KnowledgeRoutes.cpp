// Knowledge a user adds about a task; the planners read it back through Store::knowledgeFor.

#include "backend/routes/DataRouteParts.h"
#include "backend/store/Store.h"

namespace kv::backend {
namespace {

Reply addKnowledge(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    auto knowledge = requiredText(*body, "user_knowledge");
    if (!knowledge)
        return badRequest("the request needs \"user_knowledge\"");
    KnowledgeEntry entry;
    entry.userId = request.pathParameters.at(0);
    entry.sessionId = stringField(*body, "session_id").value_or("");
    entry.query = stringField(*body, "query").value_or("");
    entry.agentType = stringField(*body, "agent_type").value_or("");
    entry.pageTitle = stringField(*body, "page_title").value_or("");
    entry.url = stringField(*body, "url").value_or("");
    // An array of element descriptions, or the empty string when the client knew none.
    if (const auto elements = body->find("pivotal_elements"); elements != body->end() && elements->is_array())
        entry.pivotalElements = *elements;
    entry.action = stringField(*body, "action").value_or("");
    entry.userKnowledge = std::move(*knowledge);
    if (!store.addKnowledge(entry))
        return storeFailed();
    return succeeded();
}

} // namespace

void addKnowledgeRoutes(RouteTable& table, const DataRoutesServices& services) {
    Store& store = services.store;
    table.add(
        "POST", "/knowledge/add_user_knowledge/{}",
        [&store](const Request& request, const platform::CancellationToken&) {
            return addKnowledge(store, request);
        },
        knowledgeBodyBytes);
}

} // namespace kv::backend

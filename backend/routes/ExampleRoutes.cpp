// The developer batch tests' examples: listed by type, and updated with the program a test made.

#include "backend/routes/DataRouteParts.h"
#include "backend/store/Store.h"

namespace kv::backend {
namespace {

// What one list hands out: the batch panel loads the list once and runs every example of it, so the
// most recently updated ones, as many as a test run can use and a reply the panel reads whole.
constexpr std::size_t listedExamples = 500;
constexpr std::size_t listedExampleBytes = 8u << 20;

Reply listExamples(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    auto type = requiredText(*body, "type");
    if (!type)
        return badRequest("the request needs \"type\"");
    auto examples = store.examples(*type, listedExamples, listedExampleBytes);
    if (!examples)
        return storeFailed();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& example : *examples)
        list.push_back({{"id", example.id}, {"query", example.query}, {"code", example.code}});
    return Reply::json(list);
}

Reply updateExample(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    auto type = requiredText(*body, "type");
    auto query = requiredText(*body, "query");
    auto code = stringField(*body, "code");
    if (!type || !query || !code)
        return badRequest("the update needs \"type\", \"query\" and \"code\"");
    if (!store.putExample(*type, *query, *code))
        return storeFailed();
    return succeeded();
}

} // namespace

void addExampleRoutes(RouteTable& table, const DataRoutesServices& services) {
    Store& store = services.store;
    addCloudFunction(
        table, "POST", "codeGen_test/example_rag",
        [&store](const Request& request, const platform::CancellationToken&) {
            return listExamples(store, request);
        },
        queryBodyBytes);
    addCloudFunction(
        table, "POST", "codeGen_test/example_rag/update",
        [&store](const Request& request, const platform::CancellationToken&) {
            return updateExample(store, request);
        },
        knowledgeBodyBytes);
}

} // namespace kv::backend

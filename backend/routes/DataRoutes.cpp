/*
 * Registers every data route family on one table and supplies the small helpers their handlers are
 * built from. A handler reads fields with the typed readers, which turn a missing or mistyped
 * member into an absent value, and answers through the shared replies, so errors have the same
 * form across families.
 */
#include "backend/routes/DataRoutes.h"

#include "backend/routes/DataRouteParts.h"

namespace kv::backend {

// For "run_complete", the prefix "" gives "/run_complete" and "/staging" gives
// "/staging/run_complete"; each path gets the same handler and body limit.
void addCloudFunction(RouteTable& table, std::string_view method, std::string_view name,
                      const Handler& handler, std::size_t maxBodyBytes) {
    for (auto prefix : cloudFunctionPrefixes)
        table.add(std::string(method), std::string(prefix) + "/" + std::string(name), handler, maxBodyBytes);
}

// On JSON that is not an object, `find` returns `end()`, so such a value also reads as absent.
std::optional<std::string> stringField(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// A number written with a fraction, such as 3.0, is not an integer to the JSON library and reads
// as absent.
std::optional<int64_t> integerField(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<int64_t>();
}

std::optional<bool> booleanField(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

std::optional<std::string> requiredText(const nlohmann::json& object, std::string_view key) {
    auto text = stringField(object, key);
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

Reply succeeded() {
    return Reply::json({{"status", "success"}});
}

Reply badRequest(std::string_view reason) {
    return Reply::error(400, reason);
}

Reply storeFailed() {
    return Reply::error(500, "the back end could not store or read the record");
}

std::string requestUserId(const Request& request, const nlohmann::json& body) {
    // A "user_id" that is an empty string still wins over the header; the header counts only when
    // the member is absent or not a string.
    if (auto user = stringField(body, "user_id"))
        return *user;
    return request.header("X-User-ID").value_or("");
}

// `services` ends with this call, so a family must capture what its handlers need, as the account
// routes do with the store itself.
void addDataRoutes(RouteTable& table, DataRoutesServices services) {
    addAccountRoutes(table, services);
    addSavedActionRoutes(table, services);
    addKnowledgeRoutes(table, services);
    addServiceRoutes(table, services);
    addRunReportRoutes(table, services);
    addAnnotationRoutes(table, services);
    addExampleRoutes(table, services);
    addRecommendationRoutes(table, services);
}

} // namespace kv::backend

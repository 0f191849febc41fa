#pragma once
// What the data route families share: the cloud functions' base paths, reading a request's fields,
// the common replies, and each family's entry point.

#include "backend/core/RouteTable.h"
#include "backend/routes/DataRoutes.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::backend {

// The paths the clients' cloud-function environments put before a function's name.
inline constexpr std::array<std::string_view, 9> cloudFunctionPrefixes = {
    "",
    "/staging",
    "/production",
    "/hipaa-staging",
    "/hipaa-production",
    "/Language-service-with-streaming",
    "/chatCompletion-staging",
    "/language-service-with-streaming-staging",
    "/default"};

// The largest bodies the data routes take (Route::maxBodyBytes): a question or a few ids; a profile;
// a piece of knowledge with the page elements it names; an event the clients report, kept as it came
// (its images go to files of their own, a few screenshots fit).
inline constexpr std::size_t queryBodyBytes = 64u << 10;
inline constexpr std::size_t profileBodyBytes = 16u << 10;
inline constexpr std::size_t knowledgeBodyBytes = 1u << 20;
inline constexpr std::size_t eventBodyBytes = 16u << 20;

// The key of a reported event's recorded trajectory as its stored text holds it: events without it are
// passed over unread (Store::visitEvents).
inline constexpr std::string_view trajectoryKey = "\"trajectory\"";

// Adds a cloud function (name without a leading "/") under every prefix.
void addCloudFunction(RouteTable& table, std::string_view method, std::string_view name,
                      const Handler& handler, std::size_t maxBodyBytes = maxRequestBodyBytes);

// A member of the expected type, absent otherwise.
std::optional<std::string> stringField(const nlohmann::json& object, std::string_view key);
std::optional<int64_t> integerField(const nlohmann::json& object, std::string_view key);
std::optional<bool> booleanField(const nlohmann::json& object, std::string_view key);
// A string member that is present and not empty.
std::optional<std::string> requiredText(const nlohmann::json& object, std::string_view key);

// {"status": "success"}
Reply succeeded();
// 400 with the reason a body is unusable.
Reply badRequest(std::string_view reason);
// 500 for a store that failed; the detail stays out of the reply.
Reply storeFailed();
// The user a request speaks for: the body's "user_id" when it is a string, else "X-User-ID".
std::string requestUserId(const Request& request, const nlohmann::json& body);

void addAccountRoutes(RouteTable& table, const DataRoutesServices& services);
void addSavedActionRoutes(RouteTable& table, const DataRoutesServices& services);
void addKnowledgeRoutes(RouteTable& table, const DataRoutesServices& services);
void addServiceRoutes(RouteTable& table, const DataRoutesServices& services);
void addRunReportRoutes(RouteTable& table, const DataRoutesServices& services);
void addAnnotationRoutes(RouteTable& table, const DataRoutesServices& services);
void addExampleRoutes(RouteTable& table, const DataRoutesServices& services);
void addRecommendationRoutes(RouteTable& table, const DataRoutesServices& services);

} // namespace kv::backend

// Every route the program's back-end clients (app/ and agent/) can call, and the local back end
// serving each one: a started back end answers each route as a route it knows (never as an unknown
// path or method). A scan of the clients' sources keeps the table whole: a route a client names
// (a versioned path, a cloud function's name, a path joined to a base address) that the table lacks
// fails the test, so a client cannot gain a route the back end does not serve.

#include "backend/LocalBackend.h"

#include "llm/net/HttpClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace kv::backend {
namespace {

namespace fs = std::filesystem;

// Where a client joins its paths: the base addresses it may use, as path prefixes on the local back
// end (which stands in for every server the clients know).
enum class ClientBase {
    // The application's server ("app.server.*URL") and the agent library's local origin.
    server,
    // The cloud functions in each environment ("app.cloudFunctions.*", "agent.cloudFunctions.*").
    functions,
    // The agent library's servers ("agent.server.hipaaOrigin" in staging and production, the
    // cloud-run and local origins).
    agentServer,
    // The streaming language service's own address (the computer-use request posts to it).
    languageService,
};

std::vector<std::string> prefixesOf(ClientBase base) {
    switch (base) {
    case ClientBase::server:
        return {""};
    case ClientBase::functions:
        return {"",
                "/staging",
                "/production",
                "/Language-service-with-streaming",
                "/chatCompletion-staging",
                "/language-service-with-streaming-staging",
                "/default"};
    case ClientBase::agentServer:
        return {"", "/hipaa-staging", "/hipaa-production"};
    case ClientBase::languageService:
        return {"/Language-service-with-streaming", "/language-service-with-streaming-staging"};
    }
    return {};
}

struct ClientRoute {
    const char* method;
    // After the base address; "{}" stands for one path segment the client fills in.
    std::string path;
    ClientBase base;
    // Where the client names the route.
    const char* client;
};

const std::vector<ClientRoute>& clientRoutes() {
    static const std::vector<ClientRoute> routes = {
        // The application's server.
        {"POST", "v2/planner", ClientBase::server, "app/services/server/KevoltaServerPlanners.cpp"},
        {"POST", "v2/planner/system2", ClientBase::server, "app/services/server/KevoltaServerPlanners.cpp"},
        {"POST", "v1/test_planner", ClientBase::server, "app/services/server/KevoltaServerPlanners.cpp"},
        {"POST", "v1/planner", ClientBase::server, "app/devtools/batch/BatchTestRequests.cpp"},
        {"POST", "v1/subtask_planner", ClientBase::server, "app/agents/verifier/Critic.h"},
        {"POST", "v1/chat/completions", ClientBase::server, "app/services/server/KevoltaServerChat.cpp"},
        {"GET", "v1/nearest_server", ClientBase::server, "app/services/server/KevoltaServerSelection.cpp"},
        {"GET", "v1/health", ClientBase::server, "app/services/server/KevoltaServerSelection.cpp"},
        {"POST", "v1/users", ClientBase::server, "app/services/server/KevoltaServerAccount.cpp"},
        {"GET", "v1/user/{}", ClientBase::server, "app/services/server/KevoltaServerAccount.cpp"},
        {"POST", "queries/user/{}", ClientBase::server, "app/services/server/KevoltaServerAccount.cpp"},
        {"POST", "bookmark_action/replay", ClientBase::server,
         "app/services/server/KevoltaServerAccount.cpp"},
        {"POST", "knowledge/add_user_knowledge/{}", ClientBase::server,
         "app/services/server/KevoltaServerAccount.cpp"},
        {"POST", "app_version", ClientBase::server, "app/shell/LocalBackendConfiguration.cpp"},
        {"GET", "web-sign-in", ClientBase::server, "app/account/AuthenticationManager.h"},
        // The cloud functions.
        {"POST", "language_service_3", ClientBase::functions, "app/services/LanguageServer.h"},
        {"POST", "recommendation", ClientBase::functions,
         "app/services/server/KevoltaServerCloudFunctions.cpp"},
        {"POST", "system2_event", ClientBase::functions,
         "app/services/server/KevoltaServerCloudFunctions.cpp"},
        {"POST", "run_complete", ClientBase::functions, "app/agents/system1/System1Report.h"},
        {"POST", "test/planner/run_complete", ClientBase::functions, "app/agents/system1/System1Report.h"},
        {"POST", "update_run_status", ClientBase::functions, "app/agents/system1/System1Agent.cpp"},
        {"POST", "system2_subtask_event", ClientBase::functions, "app/agents/subtask/SubtaskExecutor.h"},
        {"POST", "get_system2_trajectory", ClientBase::functions,
         "app/services/server/KevoltaServerAccount.cpp"},
        {"POST", "create_verification_annotation_doc", ClientBase::functions,
         "app/agents/records/VerificationAnnotationUpload.cpp"},
        {"POST", "s3_annotator_service", ClientBase::functions,
         "app/agents/records/VerificationAnnotationUpload.cpp"},
        {"POST", "bookmark_action/replay/feedback", ClientBase::functions,
         "app/agents/saved_actions/SavedActionReplay.cpp"},
        {"POST", "get_subtask_action_codes", ClientBase::functions,
         "app/agents/saved_actions/SavedActionReplay.cpp"},
        {"POST", "codeGen_test/example_rag", ClientBase::functions, "app/devtools/batch/BatchTestRequests.h"},
        {"POST", "codeGen_test/example_rag/update", ClientBase::functions,
         "app/devtools/batch/BatchTestRequests.h"},
        {"POST", "", ClientBase::languageService, "app/agents/system2/AnthropicRequest.cpp"},
        // The agent library's servers.
        {"POST", "v1/planner/desktop", ClientBase::agentServer, "agent/Experimental/Runner.h"},
        {"POST", "v1/chat/completions", ClientBase::agentServer, "agent/Server/KevoltaServer.cpp"},
        {"POST", "language_service_3", ClientBase::functions, "agent/Server/LanguageServer.cpp"},
    };
    return routes;
}

// A route as a client's source names it: without leading and trailing "/", without a query, and
// without a trailing parameter segment (which the source adds at run time).
std::string routeKey(std::string path) {
    if (const auto query = path.find('?'); query != std::string::npos)
        path.erase(query);
    if (path.ends_with("/{}"))
        path.erase(path.size() - 3);
    while (path.starts_with('/'))
        path.erase(0, 1);
    while (path.ends_with('/'))
        path.pop_back();
    return path;
}

std::string sourceText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isClientSource(const fs::path& file) {
    const std::string name = file.filename().string();
    if (file.extension() != ".cpp" && file.extension() != ".h")
        return false;
    if (name.ends_with("Test.cpp"))
        return false;
    for (const auto& part : file)
        if (part == "testing" || part == "fake" || part == "tests")
            return false;
    return true;
}

// The routes the clients' sources name, each with the first file naming it.
std::map<std::string, std::string> routesNamedBySources() {
    // A versioned path; a cloud function posted by name; a path joined to a base address; a constant
    // that holds a route.
    const std::regex patterns[] = {
        std::regex(R"re("(/?v[0-9]+/[A-Za-z0-9_/]+)")re"),
        std::regex(
            R"re((?:updateCloudFunctions|getChatResponseAsJson|streamLanguageService)\(\s*(?:[^,;()"]|\([^()]*\))*,\s*"([^"]+)")re"),
        std::regex(R"re((?:postCloudFunction|postReport|postExpectingSuccess)\(\s*"([^"]+)")re"),
        std::regex(R"re(\b(?:base|endpoint)\s*\+\s*"(/[A-Za-z0-9_/]+)")re"),
        std::regex(
            R"re(constexpr[^=;]*\b\w*(?:Path|Function|path|eventName)\s*=\s*"(/?[A-Za-z0-9_][A-Za-z0-9_/?=-]*)")re"),
    };
    std::map<std::string, std::string> found;
    for (const char* folder : {"app", "agent"})
        for (const auto& entry : fs::recursive_directory_iterator(test::sourceDir() / folder)) {
            if (!entry.is_regular_file() || !isClientSource(entry.path()))
                continue;
            const std::string text = sourceText(entry.path());
            for (const auto& pattern : patterns)
                for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
                     it != std::sregex_iterator(); ++it) {
                    const std::string key = routeKey((*it)[1].str());
                    // Resource and bus object paths ("/com/kevolta/...") are not routes.
                    if (!key.empty() && !key.starts_with("com/"))
                        found.emplace(key, fs::relative(entry.path(), test::sourceDir()).string());
                }
        }
    return found;
}

TEST(ClientRoutesTest, EveryRouteAClientNamesIsInTheTable) {
    std::set<std::string> listed;
    for (const auto& route : clientRoutes())
        listed.insert(routeKey(route.path));
    const auto named = routesNamedBySources();
    // The scan reads the sources the table names.
    for (const auto& route : clientRoutes())
        if (!route.path.empty()) {
            const std::string key = routeKey(route.path);
            EXPECT_NE(sourceText(test::sourceDir() / route.client).find(key), std::string::npos)
                << route.client << " no longer names " << route.path;
        }
    // Each way a client names a route is read: a versioned path, a cloud function by name, a
    // constant, a path joined to a base address.
    for (const char* route : {"v1/planner/desktop", "update_run_status", "create_verification_annotation_doc",
                              "queries/user", "language_service_3", "app_version", "bookmark_action/replay"})
        EXPECT_TRUE(named.contains(route)) << "the scan missed " << route;
    for (const auto& [route, file] : named)
        EXPECT_TRUE(listed.contains(route))
            << file << " calls \"" << route << "\", which the table (and so the local back end) lacks";
}

// The reply of a started back end to a request; the status and body.
std::pair<long, std::string> ask(const std::string& baseURL, const std::string& token,
                                 const std::string& method, const std::string& path) {
    llm::net::HttpRequest request;
    request.method = method;
    request.url = baseURL + path;
    request.headers.emplace_back("Authorization", "Bearer " + token);
    if (method == "POST") {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = "{}";
    }
    auto reply = llm::net::performHttp(request);
    if (!reply)
        return {-1, ""};
    return {reply->status, reply->body};
}

TEST(ClientRoutesTest, TheLocalBackEndServesEveryRouteInTheTable) {
    test::TempDir dir;
    const std::string token = "route-table-token-0123456789";
    auto backend = LocalBackend::start({.dataFolder = dir / "data", .token = token});
    ASSERT_TRUE(backend) << backend.error();
    const std::string base = (*backend)->baseURL();
    // What the back end answers for a path it has no route for, under each method.
    std::map<std::string, std::pair<long, std::string>> unknown;
    for (const char* method : {"GET", "POST"})
        unknown[method] = ask(base, token, method, "/no-route-has-this-path");
    ASSERT_EQ(unknown["GET"].first, 404);
    for (const auto& route : clientRoutes())
        for (const auto& prefix : prefixesOf(route.base)) {
            std::string path = prefix + "/" + route.path;
            if (const auto parameter = path.find("{}"); parameter != std::string::npos)
                path.replace(parameter, 2, "user-1");
            if (path.ends_with('/'))
                path.pop_back();
            const auto reply = ask(base, token, route.method, path);
            SCOPED_TRACE(std::string(route.method) + " " + path + " (" + route.client + ")");
            EXPECT_NE(reply.first, -1) << "no answer";
            EXPECT_NE(reply.first, 405) << reply.second;
            EXPECT_NE(reply, unknown[route.method]) << "the local back end has no such route";
        }
}

} // namespace
} // namespace kv::backend

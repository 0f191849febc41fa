/*
 * Tests path matching, dispatch and body parsing through tables of cases. Each case carries a name
 * that is printed when an expectation fails, so a broken row can be found without a debugger. The
 * requests are built by hand and have no memory share, so parsing here is bounded by body size and
 * by the parser's default limits.
 */
#include "backend/core/RouteTable.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kv::backend {
namespace {

// The rows cover slash handling, literals, single placeholders and the rest pattern. "a%2Fb%20c"
// must arrive as the one parameter "a/b c", which shows that splitting happens before decoding.
TEST(RouteTableTest, PatternsMatchSegmentsAndRest) {
    struct Case {
        const char* name;
        const char* pattern;
        const char* path;
        bool matches;
        std::vector<std::string> parameters;
    };
    const Case cases[] = {
        {"literal", "/v1/health", "/v1/health", true, {}},
        {"repeated slashes collapse", "/staging/run_complete", "/staging//run_complete", true, {}},
        {"leading double slash", "/run_complete", "//run_complete", true, {}},
        {"trailing slash", "/codeGen_test/example_rag", "/codeGen_test/example_rag/", true, {}},
        {"other literal", "/v1/health", "/v1/healthz", false, {}},
        {"longer path", "/v1/health", "/v1/health/x", false, {}},
        {"one segment", "/v1/user/{}", "/v1/user/ada", true, {"ada"}},
        {"segment decoded", "/v1/user/{}", "/v1/user/a%2Fb%20c", true, {"a/b c"}},
        {"bad escape kept", "/v1/user/{}", "/v1/user/100%", true, {"100%"}},
        {"segment missing", "/v1/user/{}", "/v1/user/", false, {}},
        {"segment is one only", "/v1/user/{}", "/v1/user/a/b", false, {}},
        {"rest", "/files/{*}", "/files/a/b%20c", true, {"a/b c"}},
        {"rest needs something", "/files/{*}", "/files", false, {}},
        {"root", "/", "/", true, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> parameters;
        EXPECT_EQ(matchPattern(c.pattern, c.path, parameters), c.matches) << c.name;
        // matchPattern() writes the parameters only on success, so they are compared only for rows
        // that should match.
        if (c.matches) {
            EXPECT_EQ(parameters, c.parameters) << c.name;
        }
    }
}

// Both routes share one pattern, so DELETE on "/items/7" knows the path but finds no method and
// must give 405 rather than 404.
TEST(RouteTableTest, DispatchAnswersRoutesAndErrors) {
    RouteTable table;
    table.add("GET", "/items/{}", [](const Request& request, const platform::CancellationToken&) {
        return Reply::json({{"item", request.pathParameters.at(0)}});
    });
    // The return type is spelled out because a body that only throws would deduce void, which does
    // not convert to a Handler.
    table.add("POST", "/items/{}", [](const Request&, const platform::CancellationToken&) -> Reply {
        throw std::runtime_error("broken handler");
    });
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        int status;
        nlohmann::json body;
    };
    const Case cases[] = {
        {"found", "GET", "/items/7", 200, {{"item", "7"}}},
        {"found through doubled slash", "GET", "//items//7", 200, {{"item", "7"}}},
        {"unknown path", "GET", "/nothing", 404, {{"error", "not found"}}},
        {"known path, other method", "DELETE", "/items/7", 405, {{"error", "method not allowed"}}},
        {"handler throws", "POST", "/items/7", 500, {{"error", "internal error"}}},
    };
    for (const auto& c : cases) {
        Request request;
        request.method = c.method;
        request.path = c.path;
        const Reply reply = table.dispatch(request);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // Comparing parsed values keeps the test independent of how the body is spaced.
        EXPECT_EQ(nlohmann::json::parse(reply.body), c.body) << c.name;
    }
}

TEST(RouteTableTest, BodiesBecomeJsonOnlyThroughTheBoundedReader) {
    struct Case {
        const char* name;
        std::string body;
        bool json;
        bool object;
    };
    // The "too deep" row is well-formed JSON of only 10,000 bytes, so it is the nesting and not
    // the syntax or the size that must be refused.
    const Case cases[] = {
        {"object", R"({"a":1})", true, true},
        {"array", "[1]", true, false},
        {"empty", "", false, false},
        {"not JSON", "{a", false, false},
        {"too deep", std::string(5000, '[') + std::string(5000, ']'), false, false},
    };
    for (const auto& c : cases) {
        Request request;
        request.body = c.body;
        EXPECT_EQ(request.json().has_value(), c.json) << c.name;
        EXPECT_EQ(request.jsonObject().has_value(), c.object) << c.name;
        if (!c.object) {
            EXPECT_FALSE(request.jsonObject().error().empty()) << c.name;
        }
    }
}

} // namespace
} // namespace kv::backend

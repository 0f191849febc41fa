#pragma once
// The back end's routes: method and path pattern to handler. A pattern is a literal path in which
// "{}" matches one non-empty path segment (handed to the handler in Request::pathParameters); a
// pattern ending in "{*}" matches the rest of the path, slashes included. The first matching route
// wins; a path that some route knows under another method answers 405, an unknown path 404. Empty
// segments do not count: "//a/b/" is "/a/b" (clients join a base and a path that may start with "/").
// Matching reads the path as sent; the placeholders' segments are handed over percent-decoded.

#include "backend/core/Reply.h"
#include "backend/core/Request.h"
#include "platform/core/Cancellation.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::backend {

// Who may call a route. Everything but the sign-in page and the health check needs the bearer token.
enum class Access { token, open };

using Handler = std::function<Reply(const Request&, const platform::CancellationToken&)>;

struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
    Access access = Access::token;
    // The largest body the route takes: what it can need, so that a client cannot have it read, parse
    // or store more. The server refuses a longer one (413) before reading it, or as soon as it is over.
    std::size_t maxBodyBytes = maxRequestBodyBytes;
};

class RouteTable {
public:
    void add(Route route);
    void add(std::string method, std::string pattern, Handler handler, Access access = Access::token);
    void add(std::string method, std::string pattern, Handler handler, std::size_t maxBodyBytes);

    struct Match {
        const Route* route = nullptr;
        std::vector<std::string> parameters;
        // No route for the path under any method: 404; under another method: 405.
        bool pathKnown = false;
    };
    Match match(std::string_view method, std::string_view path) const;

    // Answers a request as the server would once authenticated (tests call this directly).
    Reply dispatch(Request request, const platform::CancellationToken& cancellation = {}) const;

    const std::vector<Route>& routes() const { return routes_; }

private:
    std::vector<Route> routes_;
};

// Whether a pattern matches a path; parameters receives the placeholders' segments.
bool matchPattern(std::string_view pattern, std::string_view path, std::vector<std::string>& parameters);

} // namespace kv::backend

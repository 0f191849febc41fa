/*
 * Finds the handler for a request and turns what happens into a reply. dispatch() calls match(),
 * which tries the routes in the order they were added and uses matchPattern() to compare paths
 * segment by segment. The body limit is checked after the route is found, because it belongs to
 * the route, and before the handler runs. Add the routes before matching: a Match points into the
 * table's vector, which may move its elements when it grows.
 */
#include "backend/core/RouteTable.h"

#include "platform/core/PercentDecoding.h"

#include <exception>

namespace kv::backend {
namespace {

// The views point into path, which must outlive them. For "//a/b/" the empty stretches are
// skipped, leaving "a" and "b".
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace

bool matchPattern(std::string_view pattern, std::string_view path, std::vector<std::string>& parameters) {
    const auto wanted = segments(pattern);
    const auto given = segments(path);
    std::vector<std::string> found;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // "{*}" returns at once, so pattern segments after it would not be looked at. It needs at
        // least one segment.
        if (wanted[i] == "{*}") {
            if (i >= given.size())
                return false;
            std::string rest;
            for (std::size_t j = i; j < given.size(); ++j)
                rest += (j > i ? "/" : "") + platform::percentDecodedLeniently(given[j]);
            found.push_back(std::move(rest));
            parameters = std::move(found);
            return true;
        }
        if (i >= given.size())
            return false;
        // Decoding comes after splitting, so "%2F" yields a slash inside one parameter and does
        // not start a new segment.
        if (wanted[i] == "{}")
            found.push_back(platform::percentDecodedLeniently(given[i]));
        else if (wanted[i] != given[i])
            return false;
    }
    if (given.size() != wanted.size())
        return false;
    parameters = std::move(found);
    return true;
}

void RouteTable::add(Route route) {
    routes_.push_back(std::move(route));
}

void RouteTable::add(std::string method, std::string pattern, Handler handler, Access access) {
    routes_.push_back(Route{std::move(method), std::move(pattern), std::move(handler), access});
}

void RouteTable::add(std::string method, std::string pattern, Handler handler, std::size_t maxBodyBytes) {
    routes_.push_back(
        Route{std::move(method), std::move(pattern), std::move(handler), Access::token, maxBodyBytes});
}

RouteTable::Match RouteTable::match(std::string_view method, std::string_view path) const {
    Match result;
    std::vector<std::string> parameters;
    for (const auto& route : routes_) {
        if (!matchPattern(route.pattern, path, parameters))
            continue;
        // The search goes on after a path match with the wrong method, since a later route may
        // have the right one.
        result.pathKnown = true;
        if (route.method == method) {
            result.route = &route;
            result.parameters = std::move(parameters);
            return result;
        }
    }
    return result;
}

Reply RouteTable::dispatch(Request request, const platform::CancellationToken& cancellation) const {
    auto found = match(request.method, request.path);
    if (!found.route)
        return found.pathKnown ? Reply::error(405, "method not allowed") : Reply::error(404, "not found");
    if (request.body.size() > found.route->maxBodyBytes)
        return Reply::error(413, "the request body is too large");
    request.pathParameters = std::move(found.parameters);
    try {
        auto reply = found.route->handler(request, cancellation);
        // The flag is mutable, so json() can set it through the handler's const reference; the
        // handler's own reply is then discarded.
        if (request.refusedForMemory) {
            reply = Reply::error(503, "the back end is reading other large requests; try again shortly");
            reply.headers["Retry-After"] = "1";
        }
        return reply;
    } catch (const std::exception&) {
        // A handler's fault must not take the server down with it; the client sees a plain failure.
        return Reply::error(500, "internal error");
    }
}

} // namespace kv::backend

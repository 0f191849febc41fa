// The signed-in user's requests: saved actions, replay feedback, knowledge, profile, and the
// recorded trajectory of a saved action.

#include "app/services/server/KevoltaServer.h"

#include "app/services/Logger.h"
#include "app/services/server/BodyFitting.h"
#include "app/services/server/HeaderValue.h"
#include "llm/Redaction.h"
#include "llm/decode/ReplyJson.h"
#include "llm/net/HttpClient.h"

#include <set>

namespace kv::app {
namespace {

// Saved actions are asked for this many at a time (the most a back end gives at once), and at most
// this many pages of them.
constexpr std::size_t savedActionPageSize = 500;
// With 500 records to a page, 40 pages read a list up to 20,000 records; the loop then ends and
// returns what it has gathered, without an error.
constexpr std::size_t savedActionPages = 40;

// The error for a reply that arrived with a status its caller does not accept; a transfer that
// failed outright is reported as a transport error instead.
RequestError badServerResponse() {
    return {RequestError::Kind::badServerResponse, "bad server response"};
}

} // namespace

// Reads the user's saved actions page by page and turns the gathered records into actions in one
// go at the end. A missing configuration, an unencodable body, a failed transfer or a refused
// status on any page fails the whole call. A reply that is not a JSON array of objects gives an
// empty list instead of an error, even when earlier pages were read.
std::expected<std::vector<KevoltaServer::Action>, RequestError>
KevoltaServer::fetchSavedActions(const std::string& userId, bool recentOnly,
                                 std::optional<std::string> startFrom) const {
    // Resolved once before the loop, so every page goes to the same base URL with the same token.
    auto target = serverTarget();
    if (!target)
        return std::unexpected(
            RequestError{RequestError::Kind::missingConfiguration, target.error().description()});
    // The identifier is one path segment, whatever it holds.
    const std::string url = target->base + "/queries/user/" + percentEncodedPathSegment(userId);
    Logger::debug("url: " + llm::redacted(url));
    // The ordered JSON type writes keys in the order they were first set. The later assignments to
    // limit and offset replace values in place, so each page's body has the same layout.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["bookmark"] = false;
    body["check_recent"] = recentOnly;
    // The body names the signed-in user, while the URL names the user passed in; the two come from
    // different sources.
    body["user_id"] = signedInUserId();
    if (startFrom)
        body["start_from"] = *startFrom;
    // The list comes in pages; it is read whole, page after page, until one comes back short (or
    // brings nothing new: a back end that does not page sends the same list each time).
    std::vector<nlohmann::json> records;
    // The ids met so far, over all pages: they drop repeats and show when a page holds nothing
    // new.
    std::set<std::string> seen;
    for (std::size_t page = 0; page < savedActionPages; ++page) {
        body["limit"] = savedActionPageSize;
        // The offset counts the records kept, not those received. After a full page of distinct
        // records it is 500; if one of the 500 was a repeat it is 499, so the next page may
        // overlap by a record, which is dropped when its id is already known.
        body["offset"] = records.size();
        auto serialized = serializedBody(body);
        if (!serialized) {
            Logger::error("the request body is not UTF-8");
            return std::unexpected(
                RequestError{RequestError::Kind::serialization, "the request body is not UTF-8"});
        }
        // The request is built afresh for each page, because its body is moved in below; only the
        // JSON body lives on between rounds.
        auto request = baseRequest("POST", url);
        request.headers.emplace_back("Authorization", "Bearer " + target->token);
        addSessionHeaders(request);
        request.body = std::move(*serialized);
        auto transfer = llm::net::performHttp(request);
        if (!transfer)
            return std::unexpected(RequestError{RequestError::Kind::transport, transfer.error().description});
        if (!llm::net::isSuccessStatus(transfer->status)) {
            Logger::error("status code incorrect");
            return std::unexpected(badServerResponse());
        }
        Logger::debug("trying to serialize object");
        auto reply = llm::decode::parseReply(transfer->body);
        if (!reply)
            Logger::error("JSON parsing error: " + reply.error());
        // The failed parse is tested first, since the later tests read the parsed value. An empty
        // array passes: it has no element that could fail the check, and it ends the loop as a
        // short page.
        if (!reply || !reply->is_array() ||
            !std::all_of(reply->begin(), reply->end(), [](const auto& e) { return e.is_object(); })) {
            Logger::error("unable to parse as json");
            return std::vector<Action>{};
        }
        Logger::debug("found " + std::to_string(reply->size()) + " items");
        bool fresh = false;
        for (auto& record : *reply) {
            // A record without a text id cannot be compared with others, so it is kept and counts
            // as new.
            const auto id = record.find("id");
            // The insertion both tests and remembers the id. Its second member is false for an id
            // already there, so of "a", "a", "b" the second "a" is skipped.
            if (id != record.end() && id->is_string() && !seen.insert(id->get<std::string>()).second)
                continue;
            fresh = true;
            records.push_back(std::move(record));
        }
        // Moving records out leaves the reply's own size unchanged, so it still tells how many
        // arrived. With 501 records the first page brings 500 and the loop goes on; the second
        // brings 1 and ends it.
        if (reply->size() < savedActionPageSize || !fresh)
            break;
    }
    return Action::fromServerRecords(std::move(records), userId);
}

// The common path of the replay and knowledge posts: it takes any success status, so 201 is as
// good as 200, and does not read the reply's body. The configuration and the body are checked
// before anything is sent.
std::expected<void, RequestError> KevoltaServer::postExpectingSuccess(const std::string& path,
                                                                      const nlohmann::ordered_json& body,
                                                                      std::string_view successLine) const {
    auto target = serverTarget();
    if (!target)
        return std::unexpected(
            RequestError{RequestError::Kind::missingConfiguration, target.error().description()});
    auto serialized = serializedBody(body);
    if (!serialized)
        return std::unexpected(
            RequestError{RequestError::Kind::serialization, "the request body is not UTF-8"});
    auto request = baseRequest("POST", target->base + path);
    request.headers.emplace_back("Authorization", "Bearer " + target->token);
    addSessionHeaders(request);
    request.body = std::move(*serialized);
    auto transfer = llm::net::performHttp(request);
    if (!transfer)
        return std::unexpected(RequestError{RequestError::Kind::transport, transfer.error().description});
    if (!llm::net::isSuccessStatus(transfer->status))
        return std::unexpected(badServerResponse());
    // Reached only after an accepted status, so the caller's line in the log means that the back
    // end took the post.
    Logger::info(successLine);
    return {};
}

std::expected<void, RequestError>
KevoltaServer::postBookmarkReplay(const nlohmann::ordered_json& body) const {
    return postExpectingSuccess("/bookmark_action/replay", body, "post to replay is successful");
}

// The user identifier is encoded as one path segment: "u/1" becomes "u%2F1" and adds no path level
// of its own.
std::expected<void, RequestError> KevoltaServer::addUserKnowledge(const nlohmann::ordered_json& body,
                                                                  const std::string& userId) const {
    return postExpectingSuccess("/knowledge/add_user_knowledge/" + percentEncodedPathSegment(userId), body,
                                "Post to knowledge/add_user_knowledge is successful");
}

// Kept apart from postExpectingSuccess because its rules differ: it needs only the server URL,
// sends the token when there is one instead of failing without it, and accepts no status but 200.
std::expected<void, RequestError> KevoltaServer::postUserProfile(const nlohmann::ordered_json& body) const {
    auto base = serverURLForEnvironment(testEnv());
    if (!base)
        return std::unexpected(
            RequestError{RequestError::Kind::missingConfiguration, base.error().description()});
    auto serialized = serializedBody(body);
    if (!serialized)
        return std::unexpected(
            RequestError{RequestError::Kind::serialization, "the request body is not UTF-8"});
    auto request = baseRequest("POST", *base + "/v1/users");
    // The back end keeps the profile only from a holder of its token (a web page can post here too).
    if (auto token = backendToken(testEnv()))
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    addSessionHeaders(request);
    request.body = std::move(*serialized);
    auto transfer = llm::net::performHttp(request);
    if (!transfer)
        return std::unexpected(RequestError{RequestError::Kind::transport, transfer.error().description});
    // A 201 is an error here, though postExpectingSuccess would accept it.
    if (transfer->status != 200)
        return std::unexpected(badServerResponse());
    return {};
}

// Has three outcomes: a JSON object is the profile, other JSON with status 200 is success without
// a profile, and the rest are errors. Callers must therefore check the outer result first and then
// the optional inside it.
std::expected<std::optional<nlohmann::json>, RequestError>
KevoltaServer::fetchUserProfile(const std::string& userId) const {
    auto target = serverTarget();
    if (!target)
        return std::unexpected(
            RequestError{RequestError::Kind::missingConfiguration, target.error().description()});
    auto request = baseRequest("GET", target->base + "/v1/user/" + percentEncodedPathSegment(userId));
    request.headers.emplace_back("Authorization", "Bearer " + target->token);
    addSessionHeaders(request);
    auto transfer = llm::net::performHttp(request);
    if (!transfer)
        return std::unexpected(RequestError{RequestError::Kind::transport, transfer.error().description});
    // The body is parsed before the status is looked at, so a reply that is not JSON is a
    // serialization error whatever its status.
    auto reply = llm::decode::parseReply(transfer->body);
    if (!reply)
        return std::unexpected(RequestError{RequestError::Kind::serialization, reply.error()});
    // An object is taken whatever the status: a 404 carrying {} still yields a profile, an empty
    // one.
    if (reply->is_object())
        return std::optional<nlohmann::json>(std::move(*reply));
    // Only JSON that is not an object gets this far, such as an array: with 404 it fails, with 200
    // it means that there is no profile.
    if (transfer->status != 200)
        return std::unexpected(badServerResponse());
    return std::optional<nlohmann::json>{};
}

// Gets the recorded trajectory of one document and turns it into program text. Each failure ends
// in an empty text, so the caller cannot tell a failed request from a trajectory without code; the
// log holds the difference.
std::string KevoltaServer::fetchSystem2Code(const std::string& userId, const std::string& docId) const {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["user_id"] = userId;
    body["doc_id"] = docId;
    auto reply = updateCloudFunctions(std::nullopt, "get_system2_trajectory", std::move(body));
    if (!reply) {
        Logger::error("Failed to fetch history due to error: " + llm::redacted(reply.error().description()));
        return {};
    }
    auto decoded = TrajectoryResponse::decode(*reply);
    if (!decoded) {
        Logger::error("Decoding error: " + decoded.error());
        // Only the size of the reply is logged, not the user's content.
        Logger::debug("data: " + std::to_string(reply->size()) + " bytes");
        return {};
    }
    // Decoding can succeed and still hold no trajectory: the outer value reports errors, the inner
    // optional whether there is anything to convert. Both are checked before the double
    // dereference below.
    if (!*decoded)
        return {};
    Logger::debug("generating code from traj");
    return codeFromTrajectory(**decoded);
}

} // namespace kv::app

// The stub back end through a real client (libcurl) against the real program on loopback.

#include "tests/support/StubServer.h"

#include "platform/core/Base64.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {
namespace {

using Json = nlohmann::json;

// Tests fill this by position, as in {"POST", body, {headers}}, so the order of the fields
// matters.
struct Request {
    std::string method = "GET";
    std::string body;
    std::vector<std::string> headers;
    // Bounds every fetch, so a stub that never answers fails the test instead of hanging it.
    long timeoutMs = 10'000;
};

// code tells how the transfer went and status what the server said. They are independent: a
// scripted 500 still has CURLE_OK, and a connection dropped before the status line leaves status
// at 0.
struct Response {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers; // the raw header block
};

// libcurl treats a return value other than the number of bytes it handed over as a write error and
// aborts the transfer. The same function collects body and headers, as both targets are strings.
size_t appendTo(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Makes one blocking request on a handle of its own, so no connection is reused between calls. A
// failed transfer is not an error here: the caller gets the code together with whatever part of
// the body arrived.
Response fetch(const std::string& url, const Request& request = {}) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    // curl_slist_append returns the head of the list, normally the pointer passed in. The
    // unique_ptr has to let go of it first, or reset would free the list it is about to keep.
    for (const std::string& header : request.headers)
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    Response response;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Keeps a proxy set in the environment from getting between the test and the loopback server.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L); // sends "/../" as written
    // Replaces only the method word; whether a body goes out depends on POSTFIELDS below.
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, request.timeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, appendTo);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &response.headers);
    // libcurl does not copy POSTFIELDS, so request must outlive the transfer, which it does here.
    // The explicit size lets a body contain NUL bytes. With an empty body neither option is set,
    // and a POST goes out without one.
    if (!request.body.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    response.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// replies must be a JSON array even for a single reply, hence the three pairs of braces in the
// calls: {{{"body", "new"}}} becomes [{"body": "new"}].
Json route(const std::string& method, const std::string& path, Json replies) {
    return {{"method", method}, {"path", path}, {"replies", std::move(replies)}};
}

// The order of routes is kept and matters, since the stub takes the first one that matches.
Json scenario(Json routes) {
    return {{"routes", std::move(routes)}};
}

TEST(StubBackend, RecordsEveryRequestWithItsMethodPathHeadersAndBody) {
    StubServer stub;
    // The umlaut and the sharp s take two bytes each in UTF-8, so a stub that counted characters
    // instead of bytes would cut this body short.
    const std::string body = R"({"model":"m","messages":[{"role":"user","content":"Grüße"}]})";
    // What the stub replies is of no interest here, because it records a request before it looks
    // for an answer.
    fetch(stub.url("/v1/chat/completions?stream=1"),
          {"POST", body, {"Authorization: Bearer k-1", "X-User-ID: u7", "Content-Type: Application/json"}});
    fetch(stub.url("/second"));

    const Json requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u) << requests.dump(2); // the control calls are not recorded
    const Json& post = requests[0];
    EXPECT_EQ(post["method"], "POST");
    EXPECT_EQ(post["path"], "/v1/chat/completions");
    EXPECT_EQ(post["query"], "stream=1");
    // Header names are recorded in lower case whatever the client sent, while values keep their
    // case, as "Application/json" shows.
    EXPECT_EQ(post["headers"]["authorization"], "Bearer k-1");
    EXPECT_EQ(post["headers"]["x-user-id"], "u7");
    EXPECT_EQ(post["headers"]["content-type"], "Application/json");
    EXPECT_EQ(post["body"], body);
    EXPECT_EQ(post["json"]["messages"][0]["content"], "Grüße");
    EXPECT_EQ(requests[1]["method"], "GET");
    EXPECT_EQ(requests[1]["path"], "/second");
    // The "json" field is there for the body that parsed as JSON and missing for the request
    // without a body.
    EXPECT_FALSE(requests[1].contains("json"));

    stub.reset();
    EXPECT_TRUE(stub.requests().empty());
}

TEST(StubBackend, AnswersFromTheScenarioAndRefusesTheRest) {
    // The last two routes share the path /chat, and the one asking for "weather" must come first,
    // or the general one would take every request. The route with path_prefix names no method and
    // so accepts any.
    StubServer stub(
        {.scenario = scenario({
             route("POST", "/fail", {{{"status", 500}, {"body", "upstream broke"}}}),
             route("GET", "/json", {{{"json", {{"ok", true}}}, {"headers", {{"X-Request-Id", "r1"}}}}}),
             {{"path_prefix", "/api/"}, {"replies", {{{"body", "any method under /api/"}}}}},
             {{"path", "/chat"}, {"body_contains", "weather"}, {"replies", {{{"body", "sunny"}}}}},
             {{"path", "/chat"}, {"replies", {{{"body", "generic"}}}}},
         })});
    struct Case {
        const char* name;
        std::string method, path, body;
        long status;
        std::string replyBody, headerLine;
    };
    // The first three rows also pin the default content types: text/plain for a text body and
    // application/json for a json one. /json is fetched twice with the same result because a route
    // goes on repeating its last reply.
    const Case cases[] = {
        {"scripted 500", "POST", "/fail", "", 500, "upstream broke",
         "Content-Type: text/plain; charset=utf-8"},
        {"json with header", "GET", "/json", "", 200, R"({"ok":true})", "X-Request-Id: r1"},
        {"json content type", "GET", "/json", "", 200, R"({"ok":true})", "Content-Type: application/json"},
        {"prefix, any method", "DELETE", "/api/items/3", "", 200, "any method under /api/", ""},
        {"body substring picks", "POST", "/chat", R"({"q":"weather today"})", 200, "sunny", ""},
        {"next route otherwise", "POST", "/chat", R"({"q":"news"})", 200, "generic", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = fetch(stub.url(c.path), {c.method, c.body});
        ASSERT_EQ(response.code, CURLE_OK) << curl_easy_strerror(response.code);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.replyBody);
        // An empty headerLine is found at position 0, so rows without one pass this check.
        EXPECT_NE(response.headers.find(c.headerLine), std::string::npos) << response.headers;
    }

    // Each row misses for a different reason: no route at all, a route with another method, an
    // exact path with more behind it, and a control path, which gets its 404 without the routes
    // being tried.
    const struct {
        const char* name;
        std::string method, path;
    } unmatched[] = {{"unknown path", "GET", "/nowhere"},
                     {"wrong method", "GET", "/fail"},
                     {"exact path is not a prefix", "POST", "/fail/more"},
                     {"unknown control endpoint", "GET", "/__stub/nothing"}};
    for (const auto& c : unmatched) {
        SCOPED_TRACE(c.name);
        const Response response = fetch(stub.url(c.path), {c.method});
        EXPECT_EQ(response.status, 404);
        // A body that is not JSON becomes a discarded value, for which contains is false, so the
        // test fails with the body printed instead of throwing.
        const Json error = Json::parse(response.body, nullptr, false);
        EXPECT_TRUE(error.contains("error") && error["error"].contains("message")) << response.body;
    }
}

TEST(StubBackend, UsesRepliesInOrderAndRepeatsTheLast) {
    StubServer stub(
        {.scenario = scenario(
             {route("GET", "/r",
                    {{{"body", "first"}}, {{"status", 503}, {"body", "second"}}, {{"body", "last"}}})})});
    // Joins status and body, so one comparison checks that both come from the same scripted reply.
    auto next = [&] {
        const Response response = fetch(stub.url("/r"));
        return std::to_string(response.status) + " " + response.body;
    };
    EXPECT_EQ(next(), "200 first");
    EXPECT_EQ(next(), "503 second");
    EXPECT_EQ(next(), "200 last");
    // The fourth request is past the end of the three replies: min(4 - 1, 3 - 1) is 2, the last
    // one again.
    EXPECT_EQ(next(), "200 last");

    // Reset keeps the routes and only sets their counters back, so the old first reply returns.
    // Setting a scenario replaces the routes and starts at their first reply as well.
    stub.reset();
    EXPECT_EQ(next(), "200 first");
    stub.setScenario(scenario({route("GET", "/r", {{{"body", "new"}}})}));
    EXPECT_EQ(next(), "200 new");
}

TEST(StubBackend, SlowReplyTimesOutAnImpatientClientOnly) {
    StubServer stub(
        {.scenario = scenario({route("GET", "/slow", {{{"delay_ms", 1000}, {"body", "late"}}})})});

    // The limit is a tenth of the scripted delay, so the client gives up long before the reply is
    // due.
    const Response impatient = fetch(stub.url("/slow"), {.timeoutMs = 100});
    EXPECT_EQ(impatient.code, CURLE_OPERATION_TIMEDOUT);

    // The stub may still be busy with the abandoned reply; this one is served on another
    // connection and thread. The generous limit leaves room for a slow machine.
    const Response patient = fetch(stub.url("/slow"), {.timeoutMs = 20'000});
    ASSERT_EQ(patient.code, CURLE_OK) << curl_easy_strerror(patient.code);
    EXPECT_EQ(patient.body, "late");
}

// A held reply waits for the test, not for a time: an impatient client's is counted as abandoned,
// the next one goes out once the hold is released, and later ones at once.
TEST(StubBackend, HeldReplyWaitsForItsReleaseAndCountsAClientThatLeft) {
    StubServer stub(
        {.scenario = scenario({route("GET", "/held", {{{"hold", "answer"}, {"body", "late"}}})})});
    // Asks the stub anew on each call, so it can be polled. The plain auto return type copies the
    // field out before the temporary JSON is destroyed.
    const auto held = [&](const char* field) { return stub.holds()["answer"][field]; };

    const Response impatient = fetch(stub.url("/held"), {.timeoutMs = 200});
    EXPECT_EQ(impatient.code, CURLE_OPERATION_TIMEDOUT);
    // The stub notices the closed connection a little after the client has given up, so the count
    // has to be polled for.
    ASSERT_TRUE(eventually([&] { return held("abandoned") == 1; }, std::chrono::seconds(10)))
        << stub.holds().dump();
    EXPECT_EQ(held("waiting"), 0);

    // The fetch blocks until the hold is released, so it needs its own thread. Its limit is well
    // above the ten seconds of polling below, so it does not give up first.
    std::thread patient([&] {
        const Response response = fetch(stub.url("/held"), {.timeoutMs = 60'000});
        EXPECT_EQ(response.code, CURLE_OK) << curl_easy_strerror(response.code);
        EXPECT_EQ(response.body, "late");
    });
    // Releasing before the reply is known to wait would let the test pass without anything having
    // been held.
    ASSERT_TRUE(eventually([&] { return held("waiting") == 1; }, std::chrono::seconds(10)))
        << stub.holds().dump();
    EXPECT_EQ(held("released"), false);
    stub.release("answer");
    patient.join();
    // The wait has ended before the body is written, so once the client has its answer these
    // values can be read without polling.
    EXPECT_EQ(held("waiting"), 0);
    EXPECT_EQ(held("released"), true);
    EXPECT_EQ(fetch(stub.url("/held")).body, "late") << "a released hold lets later replies through";
}

// A held piece stops its body in the middle until the test lets it go: the stream goes on at the
// test's pace, not at a time's.
TEST(StubBackend, AHeldPieceWaitsForItsReleaseInTheMiddleOfTheBody) {
    // The hold belongs to the second piece and not to the reply, so serve does not wait for it;
    // writeReply does, through the holds it is given.
    const Json chunks = {{{"data", "one "}}, {{"data", "two"}, {"hold", "second"}}};
    StubServer stub({.scenario = scenario({route("GET", "/stream", {{{"chunks", chunks}}})})});
    std::thread client([&] {
        const Response response = fetch(stub.url("/stream"), {.timeoutMs = 60'000});
        EXPECT_EQ(response.code, CURLE_OK) << curl_easy_strerror(response.code);
        EXPECT_EQ(response.body, "one two");
    });
    // Shows that the stub has stopped at the held piece before the test lets it go on.
    ASSERT_TRUE(eventually([&] { return stub.holds()["second"]["waiting"] == 1; }, std::chrono::seconds(10)))
        << stub.holds().dump();
    stub.release("second");
    client.join();
}

TEST(StubBackend, DroppedConnectionsAreTransportErrors) {
    // Each piece is 11 bytes long. A cut after 15 therefore leaves the first piece and "data" from
    // the second, and a cut after 22 leaves both pieces whole.
    const Json chunks = {{{"data", "data: one\n\n"}}, {{"data", "data: two\n\n"}}};
    StubServer stub({.scenario = scenario({
                         route("GET", "/before-headers", {{{"drop", "before_headers"}}}),
                         route("GET", "/mid-body", {{{"body", "0123456789"}, {"drop_after_bytes", 4}}}),
                         route("GET", "/mid-stream", {{{"chunks", chunks}, {"drop_after_bytes", 15}}}),
                         route("GET", "/no-last-chunk", {{{"chunks", chunks}, {"drop_after_bytes", 22}}}),
                     })});
    struct Case {
        const char* path;
        CURLcode code;
        std::string received;
    };
    // A close before any byte is CURLE_GOT_NOTHING; a body that stops short of its announced end
    // is CURLE_PARTIAL_FILE. In the last row all the data arrives and only the closing zero-length
    // chunk is missing, which is how the client can tell that the stream was cut.
    const Case cases[] = {
        {"/before-headers", CURLE_GOT_NOTHING, ""},
        {"/mid-body", CURLE_PARTIAL_FILE, "0123"},
        {"/mid-stream", CURLE_PARTIAL_FILE, "data: one\n\ndata"},
        {"/no-last-chunk", CURLE_PARTIAL_FILE, "data: one\n\ndata: two\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Response response = fetch(stub.url(c.path));
        EXPECT_EQ(response.code, c.code) << curl_easy_strerror(response.code);
        // The bytes before the cut must still reach the client unchanged.
        EXPECT_EQ(response.body, c.received);
    }
}

TEST(StubBackend, StreamsChunksInOrderAcrossSplitCharactersAndLines) {
    // "é" is C3 A9: the first chunk ends between its two bytes; an SSE line is also split.
    const std::vector<std::string> pieces = {"data: {\"content\":\"caf\xC3", "\xA9\"}\n\ndata: {\"cont",
                                             "ent\":\"!\"}\n\n", "data: [DONE]\n\n"};
    // Sent as base64 because a JSON string must be valid UTF-8, and the first two pieces are not
    // when taken alone.
    Json chunks = Json::array();
    for (const std::string& piece : pieces) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
        // The short delay spreads the pieces out in time instead of letting them leave in one
        // burst.
        chunks.push_back({{"data_base64", platform::base64Encode({bytes, piece.size()})}, {"delay_ms", 20}});
    }
    StubServer stub({.scenario = scenario({route(
                         "POST", "/v1/chat/completions",
                         {{{"headers", {{"Content-Type", "text/event-stream"}}}, {"chunks", chunks}}})})});

    const Response response = fetch(stub.url("/v1/chat/completions"), {"POST", R"({"stream":true})"});
    ASSERT_EQ(response.code, CURLE_OK) << curl_easy_strerror(response.code);
    // Streamed replies announce no length and use chunked framing. libcurl removes the framing, so
    // the body compared below is just the pieces joined, whatever the boundaries were.
    EXPECT_NE(response.headers.find("Transfer-Encoding: chunked"), std::string::npos) << response.headers;
    EXPECT_NE(response.headers.find("Content-Type: text/event-stream"), std::string::npos)
        << response.headers;
    EXPECT_EQ(response.body, pieces[0] + pieces[1] + pieces[2] + pieces[3]);
}

// Reads at most limit bytes of url, then closes the connection.
Response fetchAtMost(const std::string& url, std::size_t limit) {
    struct Sink {
        std::string body;
        std::size_t limit;
    } sink{{}, limit};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    // The unary plus turns the lambda into a plain function pointer. curl_easy_setopt is variadic,
    // so it would not convert the closure by itself.
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* target) {
            auto* s = static_cast<Sink*>(target);
            // The whole buffer is kept before the limit is checked, so body can end somewhat above
            // limit; compare its size with >= and not with ==.
            s->body.append(data, size * count);
            // Returning 0 for a non-empty buffer makes libcurl abort with CURLE_WRITE_ERROR, which
            // for this helper is the expected end once the limit is reached.
            return s->body.size() >= s->limit ? size_t(0) : size * count;
        });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    Response response;
    response.code = curl_easy_perform(curl.get());
    // Only code and body are filled in; status and headers keep their defaults.
    response.body = std::move(sink.body);
    return response;
}

TEST(StubBackend, RepeatsPiecesACountOrUntilTheClientGoes) {
    // In /thrice only the first piece repeats: three times "ab" and then "!" gives "ababab!". The
    // endless route has no end of its own, so it must be read with fetchAtMost.
    StubServer stub(
        {.scenario = scenario({
             route("GET", "/thrice", {{{"chunks", {{{"data", "ab"}, {"repeat", 3}}, {{"data", "!"}}}}}}),
             route("GET", "/forever",
                   {{{"chunks", {{{"data", std::string(4096, 'x')}, {"repeat", "forever"}}}}}}),
         })});
    const Response thrice = fetch(stub.url("/thrice"));
    ASSERT_EQ(thrice.code, CURLE_OK) << curl_easy_strerror(thrice.code);
    EXPECT_EQ(thrice.body, "ababab!");

    // Far more than any socket buffer: the stub keeps sending until this side closes.
    const Response endless = fetchAtMost(stub.url("/forever"), 4 * 1024 * 1024);
    // The write error is the helper's own stop, not a fault of the stub; a stream that ended by
    // itself would give another code.
    EXPECT_EQ(endless.code, CURLE_WRITE_ERROR);
    EXPECT_GE(endless.body.size(), 4u * 1024 * 1024);
    // Checks that no chunk framing or stray byte got in between the repeated pieces.
    EXPECT_EQ(endless.body.find_first_not_of('x'), std::string::npos);
    // The connection that was left behind does not hold the stub up.
    EXPECT_EQ(fetch(stub.url("/thrice")).body, "ababab!");
}

TEST(StubBackend, SendsABase64BodyAsItsBytes) {
    // Not UTF-8 on purpose: a lone continuation byte, a NUL and a truncated "é".
    const std::string bytes("\x80ok\0\xC3", 5);
    // The length of 5 given to the string is needed, as the NUL would otherwise end it after three
    // bytes. The hex escape \x80 stops at the "o", which is not a hex digit.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The route has two replies with the same bytes: the first request gets the one cut after 3
    // bytes, the second gets it whole.
    StubServer stub(
        {.scenario = scenario(
             {route("GET", "/bytes",
                    {{{"body_base64", platform::base64Encode({raw, bytes.size()})}, {"drop_after_bytes", 3}},
                     {{"body_base64", platform::base64Encode({raw, bytes.size()})}}})})});

    const Response cut = fetch(stub.url("/bytes"));
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(cut.code);
    // The cut falls just before the NUL, so the client has the lone continuation byte and "ok".
    EXPECT_EQ(cut.body, bytes.substr(0, 3));
    const Response whole = fetch(stub.url("/bytes"));
    ASSERT_EQ(whole.code, CURLE_OK) << curl_easy_strerror(whole.code);
    EXPECT_EQ(whole.body, bytes);
    // A base64 body gets the same default content type as a text one, even when its bytes are not
    // valid text.
    EXPECT_NE(whole.headers.find("Content-Type: text/plain"), std::string::npos) << whole.headers;
}

TEST(StubBackend, ServesStaticPagesAndRefusesPathsOutOfTheirFolder) {
    // secret.txt lies next to the served folder, not in it, so it can be reached only by climbing
    // out or through the link made inside the folder.
    TempDir temp;
    std::filesystem::create_directories(temp / "pages" / "sub");
    std::ofstream(temp / "pages" / "table.html") << "<table><tr><td>1</td></tr></table>";
    std::ofstream(temp / "pages" / "style.css") << "td { color: red }";
    std::ofstream(temp / "pages" / "sub" / "index.html") << "sub index";
    std::ofstream(temp / "secret.txt") << "secret";
    std::filesystem::create_symlink(temp / "secret.txt", temp / "pages" / "link.txt");
    StubServer stub({.staticDir = temp / "pages"});

    struct Case {
        const char* path;
        long status;
        std::string body, contentType;
    };
    // "/pages/sub/../table.html" would end inside the folder and is refused all the same. The long
    // encoded path decodes to "/pages/sub/../../secret.txt", which would be the secret file. A
    // broken escape is refused with 403, while a file that is just missing gives 404. These rows
    // need CURLOPT_PATH_AS_IS in fetch, or libcurl would resolve the dots before sending.
    const Case cases[] = {
        {"/pages/table.html", 200, "<table><tr><td>1</td></tr></table>", "text/html; charset=utf-8"},
        {"/pages/style.css", 200, "td { color: red }", "text/css; charset=utf-8"},
        {"/pages/sub/", 200, "sub index", "text/html; charset=utf-8"},
        {"/pages/sub/../table.html", 403, "", ""},
        {"/pages/missing.html", 404, "", ""},
        {"/pages/../secret.txt", 403, "", ""},
        {"/pages/%2e%2e/secret.txt", 403, "", ""},
        {"/pages/sub/%2E%2E%2F%2e%2e%2fsecret.txt", 403, "", ""},
        {"/pages/.%2e/secret.txt", 403, "", ""},
        {"/pages/link.txt", 403, "", ""},
        {"/pages/bad%zzescape", 403, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Response response = fetch(stub.url(c.path));
        ASSERT_EQ(response.code, CURLE_OK) << curl_easy_strerror(response.code);
        EXPECT_EQ(response.status, c.status);
        // Checked for every row, so a refusal may not even quote a path that has this word in it.
        EXPECT_EQ(response.body.find("secret"), std::string::npos);
        if (c.status == 200) {
            EXPECT_EQ(response.body, c.body);
            // The line end is part of the search, so a content type with something added after it
            // would not pass.
            EXPECT_NE(response.headers.find("Content-Type: " + c.contentType + "\r\n"), std::string::npos)
                << response.headers;
        }
    }
}

// A route of the stub's model answers each chat completion request from its prompt, as a completion or,
// when the request asks for a stream, as its pieces; every request is recorded as any other.
TEST(StubBackend, TheModelRouteAnswersEachPromptAsACompletionOrAStream) {
    StubServer stub;
    // A route with "answer" set to "model" has no replies; scripted hands its requests to
    // modelReply instead.
    stub.setScenario(scenario({{{"method", "POST"}, {"path", "/v1/chat/completions"}, {"answer", "model"}}}));
    // The content is a list of parts, text and image, rather than a plain string. The text part
    // holds both the question and the page content that the answer is taken from.
    const Json question = Json::parse(R"({"model": "m", "messages": [{"role": "user", "content": [
        {"type": "text", "text": "respond to this question given the page content.\n\n question: when does it open on Saturday\n\n page content: Welcome. On Saturday it opens at 10:00."},
        {"type": "image_url", "image_url": {"url": "data:image/png;base64,AA=="}}]}]})");
    const Response plain = fetch(stub.url("/v1/chat/completions"), {"POST", question.dump()});
    ASSERT_EQ(plain.status, 200) << plain.body;
    // The answer is the page's sentence about Saturday, without the "Welcome." before it.
    EXPECT_EQ(Json::parse(plain.body)["choices"][0]["message"]["content"], "On Saturday it opens at 10:00.");

    // Only the stream flag differs from the first request, so the same answer is expected in the
    // other form.
    Json streamed = question;
    streamed["stream"] = true;
    const Response pieces = fetch(stub.url("/v1/chat/completions"), {"POST", streamed.dump()});
    ASSERT_EQ(pieces.status, 200);
    EXPECT_NE(pieces.headers.find("text/event-stream"), std::string::npos) << pieces.headers;
    // Relies on the compact JSON of dump(), which puts no space after the colon, and on the whole
    // answer being sent in one piece.
    EXPECT_NE(pieces.body.find(R"("content":"On Saturday it opens at 10:00.")"), std::string::npos)
        << pieces.body;
    EXPECT_TRUE(pieces.body.ends_with("data: [DONE]\n\n")) << pieces.body;
    // Setting the scenario was a control call and is not counted.
    EXPECT_EQ(stub.requests().size(), 2u);
}

TEST(StubBackend, RefusesScenariosItWouldMisreadAndNamesTheField) {
    StubServer stub;
    struct Case {
        const char* name;
        Json scenario;
        std::string message;
    };
    // Each message is a fragment that names the field or rule at fault. The route with "pth" also
    // lacks a path, so its row pins that the unknown key gets reported. For a fixed body of 3
    // bytes, drop_after_bytes may be at most 2, since sending all 3 would be a complete reply. A
    // route under /__stub/ could never be reached, as control paths are answered before the
    // routes.
    const Case cases[] = {
        {"misspelt reply key", scenario({route("GET", "/a", {{{"stauts", 500}}})}), "\"stauts\""},
        {"misspelt route key", scenario({{{"pth", "/a"}, {"replies", {Json::object()}}}}), "\"pth\""},
        {"no replies", scenario({route("GET", "/a", Json::array())}), "replies must be a non-empty list"},
        {"path and prefix",
         scenario({{{"path", "/a"}, {"path_prefix", "/a"}, {"replies", {Json::object()}}}}),
         "exactly one of path and path_prefix"},
        {"two bodies", scenario({route("GET", "/a", {{{"body", "x"}, {"json", {{"a", 1}}}}})}),
         "only one of"},
        {"text and base64 bodies", scenario({route("GET", "/a", {{{"body", "x"}, {"body_base64", "eA=="}}})}),
         "only one of"},
        {"base64 body not base64", scenario({route("GET", "/a", {{{"body_base64", "not base64!"}}})}),
         "body_base64 must be base64"},
        {"empty hold", scenario({route("GET", "/a", {{{"hold", ""}}})}), "hold must be a non-empty string"},
        {"a piece's hold not text",
         scenario({route("GET", "/a", {{{"chunks", {{{"data", "x"}, {"hold", 1}}}}}})}),
         "chunks[0].hold must be a non-empty string"},
        {"body is not text", scenario({route("GET", "/a", {{{"body", {{"a", 1}}}}})}), "use json"},
        {"status out of range", scenario({route("GET", "/a", {{{"status", 42}}})}), "status"},
        {"framing header", scenario({route("GET", "/a", {{{"headers", {{"Content-Length", "3"}}}}})}),
         "set by the stub"},
        {"drop past the body", scenario({route("GET", "/a", {{{"body", "abc"}, {"drop_after_bytes", 3}}})}),
         "less than the body"},
        {"unknown drop", scenario({route("GET", "/a", {{{"drop", "later"}}})}), "before_headers"},
        {"control path", scenario({route("GET", "/__stub/requests", {Json::object()})}), "/__stub/"},
        {"model and replies",
         scenario({{{"path", "/v1/chat/completions"}, {"answer", "model"}, {"replies", {Json::object()}}}}),
         "both answer and replies"},
        {"unknown answer", scenario({{{"path", "/v1/chat/completions"}, {"answer", "oracle"}}}),
         "answer must be \"model\""},
        {"unknown fast agent",
         scenario({{{"path", "/v1/chat/completions"}, {"answer", "model"}, {"fast_agent", "lazy"}}}),
         "fast_agent must be"},
        {"fast agent without the model",
         scenario({{{"path", "/a"}, {"fast_agent", "hands_over"}, {"replies", {Json::object()}}}}),
         "fast_agent needs"},
    };
    // One stub serves all rows, since a refused scenario changes nothing in it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            stub.setScenario(c.scenario);
            // Does not leave the loop, so one wrongly accepted scenario does not hide the results
            // of the rows after it.
            ADD_FAILURE() << "accepted " << c.scenario.dump();
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace kv::test

/*
 * Runs a blocking HTTP request through libcurl and asks again while the server answers 503 and the
 * request allows it. performHttp holds the retry loop, and performOnce makes one attempt with its
 * own handle, header list and Transfer. During curl_easy_perform curl calls back on the same
 * thread with a pointer to that Transfer. The callbacks can only tell curl to stop, so they leave
 * flags there from which performOnce works out whether the size bound or the data handler ended
 * the transfer.
 */
#include "llm/net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace kv::llm::net {
namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Threads that arrive together wait here until the first has finished the set-up, so no handle is
// created during it.
void globalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one attempt. It lives on performOnce's stack and curl holds a bare pointer to it,
// so it must stay in place until the transfer ends.
struct Transfer {
    CURL* handle = nullptr;
    const DataHandler* onData = nullptr;
    platform::CancellationToken cancellation;
    std::size_t maxBodyBytes = 0;
    // Counts the whole body, including chunks given to onData and the held chunks of a 503.
    std::size_t received = 0;
    std::string body;
    bool aborted = false;
    bool tooLarge = false;
    // A 503's body is kept from onData: the request is asked again.
    bool holdBusy = false;
};

constexpr long busyStatus = 503;

// Returning n tells curl the chunk was taken; another count ends the transfer with
// CURLE_WRITE_ERROR.
size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    transfer->received += n;
    // A chunk that crosses the bound is dropped whole: with a bound of 10 and 8 bytes received, a
    // chunk of 4 makes 12 and none of it is passed on. Exactly 10 is still accepted.
    if (transfer->received > transfer->maxBodyBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    // The pointer is set even when the caller gave no handler, so the std::function itself is
    // tested as well. An empty one means the body is collected.
    if (transfer->onData && *transfer->onData) {
        long status = 0;
        // The status line comes before the body, so the status is known by the first chunk.
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status == busyStatus && transfer->holdBusy)
            return n;
        if (!(*transfer->onData)(status, std::string_view(data, n))) {
            transfer->aborted = true;
            return 0;
        }
        return n;
    }
    transfer->body.append(data, n);
    return n;
}

// A non-zero result makes curl stop with CURLE_ABORTED_BY_CALLBACK. Curl also calls this while no
// data arrives, which lets a silent server be cancelled.
int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->cancellation.isCancelled() ? 1 : 0;
}

// "host:port" of an address, or the address itself when it does not parse; never its path or query.
std::string hostAndPort(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return "the server";
    std::string out;
    char* part = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
        out = part;
        curl_free(part);
    }
    part = nullptr;
    // CURLU_DEFAULT_PORT fills in the scheme's port when the address has none, so an https address
    // without one shows 443.
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK && part) {
        out += std::string(":") + part;
        curl_free(part);
    }
    return out.empty() ? "the server" : out;
}

// A connection that could not be made names where it was tried: a user running a server of their own
// on this machine learns that this server is down, not that the Internet is.
std::string connectFailure(CURLcode code, const std::string& url, const char* curlMessage) {
    const std::string where = hostAndPort(url);
    // Curl's own message has more detail than the text for the code, but it can be empty.
    const std::string why = curlMessage && *curlMessage ? curlMessage : curl_easy_strerror(code);
    if (code == CURLE_COULDNT_RESOLVE_HOST)
        return "The address of " + where + " could not be found (" + why + ").";
    return "Could not connect to " + where + " (" + why + ").";
}

// The cancelled and tooLarge texts leave out curl's detail, which may only speak of a failed write
// or a callback.
TransportError makeError(CURLcode code, TransportErrorKind kind, std::size_t maxBodyBytes) {
    TransportError error;
    error.curlCode = static_cast<int>(code);
    error.kind = kind;
    const std::string detail = std::string(" (") + curl_easy_strerror(code) + ")";
    switch (error.kind) {
    case TransportErrorKind::lostConnection:
        error.description = "The network connection was lost." + detail;
        break;
    case TransportErrorKind::offline:
        error.description = "The Internet connection appears to be offline." + detail;
        break;
    case TransportErrorKind::timedOut:
        error.description = "The request timed out." + detail;
        break;
    case TransportErrorKind::tls:
        error.description =
            "A TLS error occurred and a secure connection to the server cannot be made." + detail;
        break;
    case TransportErrorKind::cancelled:
        error.description = "cancelled";
        break;
    case TransportErrorKind::tooLarge:
        error.description =
            "The reply is larger than the limit of " + std::to_string(maxBodyBytes) + " bytes.";
        break;
    case TransportErrorKind::other:
        error.description = "The request failed." + detail;
        break;
    }
    return error;
}

} // namespace

// CURLE_WRITE_ERROR and CURLE_ABORTED_BY_CALLBACK fall to `other` here, because the code alone
// does not give the cause; performOnce settles them from the Transfer.
TransportErrorKind classifyCurlCode(int code) {
    switch (code) {
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM:
        return TransportErrorKind::lostConnection;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return TransportErrorKind::offline;
    // Curl gives this one code for the connect time-out, the overall deadline and the low-speed
    // limit.
    case CURLE_OPERATION_TIMEDOUT:
        return TransportErrorKind::timedOut;
    case CURLE_FILESIZE_EXCEEDED:
        return TransportErrorKind::tooLarge;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return TransportErrorKind::tls;
    default:
        return TransportErrorKind::other;
    }
}

namespace {

enum class Busy { answer, retry };

std::expected<HttpResponse, TransportError> performOnce(const HttpRequest& request, const DataHandler& onData,
                                                        const platform::CancellationToken& cancellation,
                                                        Busy busy) {
    globalInitOnce();
    CurlHandle handle(curl_easy_init());
    if (!handle)
        return std::unexpected(TransportError{TransportErrorKind::other, 0, "could not create a transfer"});
    Transfer transfer;
    transfer.handle = handle.get();
    transfer.onData = &onData;
    transfer.cancellation = cancellation;
    transfer.maxBodyBytes = request.bounds.maxBodyBytes;
    transfer.holdBusy = busy == Busy::retry;

    // Curl does not copy the list, so it has to live until the transfer is over.
    CurlList headers;
    for (const auto& [name, value] : request.headers) {
        // "Name:" with nothing after the colon would make curl drop the header; "Name;" sends it empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (!extended)
            return std::unexpected(
                TransportError{TransportErrorKind::other, 0, "could not build the headers"});
        (void)headers.release();
        // Append returns the head of the list, which is the pointer already held once the list is
        // not empty. Without the release above, reset would free the list it is about to own. When
        // append fails the old list is still held and gets freed.
        headers.reset(extended);
    }
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, which would disturb other threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method != "GET") {
        // Curl reads the body from the request's own memory during the transfer. The explicit size
        // lets a body with zero bytes in it go out whole.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.caFile)
        curl_easy_setopt(h, CURLOPT_CAINFO, request.caFile->c_str());
    const long idle = static_cast<long>(request.idleTimeout.count());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, idle);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.bounds.deadline.count()));
    // At least 1, because no speed is below 0 and a stalled transfer would then never count as
    // slow.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, request.bounds.lowSpeedBytesPerSecond));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, idle);
    // An announced length past the bound is refused before a byte of the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.bounds.maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Without this curl does not call progressCallback and cancellation would go unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // Starts empty so that connectFailure can tell when curl wrote no message.
    char curlMessage[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curlMessage);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // A handler that returned false counts as cancelled, just like a cancelled token.
        const bool wasCancelled =
            code == CURLE_ABORTED_BY_CALLBACK || (code == CURLE_WRITE_ERROR && transfer.aborted);
        TransportErrorKind kind = classifyCurlCode(code);
        if (code == CURLE_WRITE_ERROR && transfer.tooLarge)
            kind = TransportErrorKind::tooLarge;
        else if (wasCancelled)
            kind = TransportErrorKind::cancelled;
        auto error = makeError(code, kind, request.bounds.maxBodyBytes);
        if (kind == TransportErrorKind::offline)
            error.description = connectFailure(code, request.url, curlMessage);
        return std::unexpected(std::move(error));
    }
    // An HTTP error status such as 404 is still a response here; only a failed transfer is an
    // error.
    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* contentType = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        response.contentType = contentType;
    // Empty when onData received the chunks.
    response.body = std::move(transfer.body);
    return response;
}

} // namespace

std::expected<HttpResponse, TransportError> performHttp(const HttpRequest& request, const DataHandler& onData,
                                                        const platform::CancellationToken& cancellation) {
    auto delay = request.busyRetry.firstDelay;
    for (int attempt = 0;; ++attempt) {
        // With attempts = 1, attempt 0 may retry and attempt 1 must answer, which makes two
        // requests at most.
        const Busy busy = attempt < request.busyRetry.attempts ? Busy::retry : Busy::answer;
        auto response = performOnce(request, onData, cancellation, busy);
        // Transport errors are returned at once; only a 503 is asked again. The deadline is set
        // per attempt, so the whole call can take longer than one deadline.
        if (!response || response->status != busyStatus || busy == Busy::answer)
            return response;
        if (!cancellation.waitFor(delay))
            return std::unexpected(makeError(CURLE_ABORTED_BY_CALLBACK, TransportErrorKind::cancelled,
                                             request.bounds.maxBodyBytes));
        // A first delay of 100 ms gives waits of 100, 200 and 400 ms.
        delay *= 2;
    }
}

} // namespace kv::llm::net

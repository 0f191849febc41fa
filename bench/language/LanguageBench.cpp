// chatStreamViaCF on loopback: throughput of a 1 MiB multi-byte reply beside `curl -N` of the same stub
// route, the number of chat updates per byte, and the lag from a chunk's last byte leaving a loopback
// server to the chat update that shows it.

#include "app/services/LanguageServer.h"
#include "tests/support/StubServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using kv::app::DebugOutputItem;

// The path the stub answers on and curl posts to; it has to equal the path the client requests, or
// the two transfers no longer read the same route.
constexpr const char* servicePath = "/Language-service-with-streaming/language_service_3";
// The stub sends the piece 64 times: 16,371 bytes each makes 1,047,744, just under 1 MiB.
constexpr int pieceRepeats = 64;

// A chat store that only counts updates and notes when the message reached a length.
class BenchChat final : public kv::app::ChatItemStore {
public:
    // With no earlier monologue to offer, the store gives the client nothing to append to.
    std::optional<std::string> lastActiveMonologueID() const override { return std::nullopt; }
    void appendChatItem(DebugOutputItem item) override {
        std::lock_guard lock(mutex_);
        item_ = std::move(item);
    }
    // The id is ignored because the store holds a single item, the last one appended. The change
    // runs under the lock, and so does the callback after it, which therefore must not call back
    // into this store: the mutex is not recursive.
    void updateItem(const std::string&, ItemChange change) override {
        std::lock_guard lock(mutex_);
        change(item_);
        ++updates_;
        if (onLength_)
            onLength_(item_.message.size(), Clock::now());
    }
    // Clears the item and the count, so updates() covers one stream. Called without an argument it
    // also drops the callback of the stream before.
    void reset(std::function<void(std::size_t, Clock::time_point)> onLength = {}) {
        std::lock_guard lock(mutex_);
        item_ = {};
        updates_ = 0;
        onLength_ = std::move(onLength);
    }
    std::size_t updates() const {
        std::lock_guard lock(mutex_);
        return updates_;
    }

private:
    // Guards the item, the count and the callback; mutable so that the const updates() can lock
    // it.
    mutable std::mutex mutex_;
    DebugOutputItem item_;
    std::size_t updates_ = 0;
    std::function<void(std::size_t, Clock::time_point)> onLength_;
};

std::string multiBytePiece() {
    const std::string parts[] = {"Paris ", "é", "€ ", "𝄞", "漢字 ", "naïve ", "\n", "plain words "};
    std::string piece;
    // Whole parts are appended until the size reaches 16,368 bytes. The longest part has 12 bytes,
    // so the piece stays below 16 KiB; here it ends at 16,371 bytes. No character is ever cut at
    // the piece's end.
    for (int i = 0; piece.size() < 16 * 1024 - 16; ++i)
        piece += parts[(i * 5 + i / 3) % 8];
    return piece;
}

struct Stream {
    kv::test::StubServer stub;
    std::string piece = multiBytePiece();
    Stream() {
        // The piece is a member with an initializer, so it is already built when the scenario
        // copies it into the reply. The second route serves the start-up measurement.
        stub.setScenario({{"routes",
                           {{{"method", "POST"},
                             {"path", servicePath},
                             {"replies", {{{"chunks", {{{"data", piece}, {"repeat", pieceRepeats}}}}}}}},
                            {{"method", "POST"}, {"path", "/tiny"}, {"replies", {{{"body", "x"}}}}}}}});
    }
    std::size_t totalBytes() const { return piece.size() * pieceRepeats; }
};

// Built on first use and then shared, so every benchmark reads the same server and the same bytes.
Stream& stream() {
    static Stream s;
    return s;
}

struct Client {
    // Declared before the client, which is built on a reference to it: members are destroyed in
    // reverse order, so the backend goes last.
    std::unique_ptr<kv::app::KevoltaServer> backend;
    std::unique_ptr<kv::app::LanguageServer> client;
    explicit Client(const std::string& origin) {
        kv::app::BackendContext context;
        context.configuration = kv::llm::Configuration(kv::llm::fixedConfigurationSources(
            {{"app.cloudFunctions.origin", origin}}, {{"app.cloudFunctions.token", "CFtoken012345678"}}));
        backend = std::make_unique<kv::app::KevoltaServer>(std::move(context));
        client = std::make_unique<kv::app::LanguageServer>(*backend, kv::app::SignedInUserID{});
    }
    // Sends one user message and returns the whole reply text or an error. The callers compare its
    // size with the bytes served, so a shortened stream is not timed as a success.
    kv::app::ServerResult<std::string> ask(kv::app::ChatItemStore& chat, bool showInChat = true) const {
        return client->chatStreamViaCF(
            kv::app::llmGoal::controller_ask, {kv::llm::openai::ChatMessage::user("q")}, chat,
            "gemini/gemini-2.0-flash-exp", "", 0, {.showInChat = showInChat, .intoLastMonologue = false});
    }
};

void BM_ChatStream_Client(benchmark::State& state) {
    auto& s = stream();
    Client client(s.stub.baseUrl());
    BenchChat chat;
    std::size_t updates = 0;
    for (auto _ : state) {
        chat.reset();
        auto reply = client.ask(chat);
        if (!reply || reply->size() != s.totalBytes())
            state.SkipWithError("the stream did not arrive whole");
        // Overwritten each time round, so the counters below describe the last stream, not a sum.
        updates = chat.updates();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * s.totalBytes()));
    state.counters["updates"] = double(updates);
    // The floor of 1 keeps the division defined when no update came.
    state.counters["bytes_per_update"] = double(s.totalBytes()) / double(std::max<std::size_t>(updates, 1));
}
// Wall time, because the calling thread's CPU time would leave out whatever is spent waiting for
// the server.
BENCHMARK(BM_ChatStream_Client)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same stream with nothing shown: the transfer and the chunking without chat updates.
void BM_ChatStream_NotShown(benchmark::State& state) {
    auto& s = stream();
    Client client(s.stub.baseUrl());
    BenchChat chat;
    for (auto _ : state) {
        auto reply = client.ask(chat, false);
        if (!reply || reply->size() != s.totalBytes())
            state.SkipWithError("the stream did not arrive whole");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * s.totalBytes()));
}
BENCHMARK(BM_ChatStream_NotShown)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChatStream_CurlN(benchmark::State& state) {
    auto& s = stream();
    // The body goes to /dev/null and -w prints the byte count, so the pipe carries one number,
    // which is checked against the size served.
    const std::string command =
        "curl -N -s -X POST --data '{}' -o /dev/null -w '%{size_download}' '" + s.stub.url(servicePath) + "'";
    long bytes = 0;
    for (auto _ : state) {
        // The deleter runs pclose at the end of each iteration, so waiting for curl to exit is
        // part of the measured time.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe || std::fscanf(pipe.get(), "%ld", &bytes) != 1 || std::size_t(bytes) != s.totalBytes())
            state.SkipWithError("curl -N failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * s.totalBytes()));
}
BENCHMARK(BM_ChatStream_CurlN)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a curl run costs besides the stream (process start, connection): a one-byte reply.
void BM_ChatStream_CurlStartup(benchmark::State& state) {
    auto& s = stream();
    const std::string command = "curl -N -s -X POST --data '{}' -o /dev/null '" + s.stub.url("/tiny") + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
}
BENCHMARK(BM_ChatStream_CurlStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

// A one-connection HTTP server that drips 60-byte chunks and notes when each one's last byte went out.
class DripServer {
public:
    static constexpr int pieces = 200;
    static constexpr std::size_t pieceBytes = 60;

    DripServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, which lets the kernel choose a free one; getsockname below reads it
        // back for origin().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Listening starts here, before any serving thread exists, so a client that connects ahead
        // of accept waits in the queue instead of being refused.
        listen(listener_, 4);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~DripServer() { close(listener_); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Serves one request on a thread of its own; sent[i] is when piece i's last byte was written.
    std::thread serveOnce(std::vector<Clock::time_point>& sent) {
        // The thread uses this server and the caller's vector by reference. Both must live until
        // it is joined, and the vector needs at least 200 elements.
        return std::thread([this, &sent] {
            const int connection = accept(listener_, nullptr, nullptr);
            readRequest(connection);
            writeAll(connection,
                     "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
            const std::string piece(pieceBytes, 'w');
            char head[16];
            // The chunk size goes out in hexadecimal: 60 bytes gives "3c".
            std::snprintf(head, sizeof head, "%zx\r\n", pieceBytes);
            for (int i = 0; i < pieces; ++i) {
                writeAll(connection, head + piece + "\r\n");
                sent[std::size_t(i)] = Clock::now();
                // The pause keeps the chunks apart in time; 200 of them make a stream last at
                // least 200 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The zero-length chunk ends the body; without it the client could not tell a finished
            // reply from a broken one.
            writeAll(connection, "0\r\n\r\n");
            close(connection);
        });
    }

private:
    static void writeAll(int fd, const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error return, where SIGPIPE would end the whole process.
            const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += std::size_t(n);
        }
    }
    // Reads the head and a body of the announced length.
    static void readRequest(int fd) {
        std::string request;
        char buffer[4096];
        // npos means the end of the head has not been seen yet, so the total size is still
        // unknown.
        std::size_t need = std::string::npos;
        while (need == std::string::npos || request.size() < need) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, std::size_t(n));
            const auto end = request.find("\r\n\r\n");
            if (end != std::string::npos && need == std::string::npos) {
                std::size_t length = 0;
                std::string lower = request.substr(0, end);
                // Header names are case-insensitive, so the search runs on a lowered copy.
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                if (auto at = lower.find("content-length:"); at != std::string::npos)
                    length = std::stoul(lower.substr(at + 15));
                // Head, the four bytes of the blank line, then the body: a head of 120 bytes
                // announcing 30 makes 154. Without a content-length the body counts as empty.
                need = end + 4 + length;
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
};

void BM_ChatStream_UpdateLag(benchmark::State& state) {
    DripServer server;
    Client client(server.origin());
    BenchChat chat;
    std::vector<double> lags;
    for (auto _ : state) {
        std::vector<Clock::time_point> sent(DripServer::pieces), shown(DripServer::pieces);
        // Maps a message length to the piece that completed it: 120 bytes is piece 1, the second.
        // Lengths inside a piece are passed over. The callback refers to this iteration's vector,
        // so the chat must be reset before it takes updates from another stream.
        chat.reset([&](std::size_t length, Clock::time_point at) {
            if (length % DripServer::pieceBytes == 0 && length > 0)
                shown[length / DripServer::pieceBytes - 1] = at;
        });
        std::thread serving = server.serveOnce(sent);
        auto reply = client.ask(chat);
        // Joined before the send times are read, since the thread writes them, and before the
        // vector goes out of scope.
        serving.join();
        if (!reply)
            state.SkipWithError("the drip stream failed");
        for (int i = 0; i < DripServer::pieces; ++i)
            lags.push_back(
                std::chrono::duration<double, std::milli>(shown[std::size_t(i)] - sent[std::size_t(i)])
                    .count());
    }
    std::sort(lags.begin(), lags.end());
    // Lags are pooled over the iterations: three runs of 200 pieces give 600, so the median is
    // element 300 and the 90th percentile element 540.
    state.counters["lag_p50_ms"] = lags.empty() ? 0 : lags[lags.size() / 2];
    state.counters["lag_p90_ms"] = lags.empty() ? 0 : lags[lags.size() * 9 / 10];
}
BENCHMARK(BM_ChatStream_UpdateLag)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();

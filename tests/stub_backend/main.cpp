// kv-stub-backend: a loopback HTTP/1.1 server that stands in for the back end and the hosted model
// providers in tests. It answers from a JSON scenario, records every request and serves test pages.
//
// Written on plain sockets rather than on cpp-httplib: tests must be able to cut a connection before
// the status line or part-way through a body, announce a length and send less, and time each chunk of
// a streamed reply. httplib always writes the status line and headers itself before a content
// provider runs and frames bodies on its own, so none of those failures can be scripted with it.
//
// Usage: kv-stub-backend [--port N] [--port-file FILE] [--scenario FILE] [--static DIR]
//                        [--static-prefix /pages/] [--record FILE.jsonl] [--watch-stdin]
// The first line on stdout is "listening on 127.0.0.1:PORT". With --watch-stdin the server exits
// when its standard input reaches end of file (its parent has gone): it stops accepting, ends the
// open connections and joins their threads first.

#include "platform/core/WorkQueue.h"
#include "tests/stub_backend/Listener.h"
#include "tests/stub_backend/RequestLog.h"
#include "tests/stub_backend/Scenario.h"
#include "tests/stub_backend/StaticFiles.h"
#include "tests/stub_backend/StubBackend.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace kv::test::stub;

struct Options {
    int port = 0;
    std::optional<std::filesystem::path> portFile;
    std::optional<std::filesystem::path> scenarioFile;
    std::optional<std::filesystem::path> staticDir;
    std::string staticPrefix = "/pages/";
    std::optional<std::filesystem::path> recordFile;
    bool watchStdin = false;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "kv-stub-backend: " << message << '\n';
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--watch-stdin") {
            options.watchStdin = true;
            continue;
        }
        if (i + 1 >= argc)
            fail("missing value after " + std::string(arg));
        const std::string value = argv[++i];
        if (arg == "--port") {
            try {
                options.port = std::stoi(value);
            } catch (const std::exception&) {
                fail("--port needs a number");
            }
        } else if (arg == "--port-file") {
            options.portFile = value;
        } else if (arg == "--scenario") {
            options.scenarioFile = value;
        } else if (arg == "--static") {
            options.staticDir = value;
        } else if (arg == "--static-prefix") {
            if (!value.starts_with('/') || !value.ends_with('/'))
                fail("--static-prefix must start and end with /");
            options.staticPrefix = value;
        } else if (arg == "--record") {
            options.recordFile = value;
        } else {
            fail("unknown option " + std::string(arg));
        }
    }
    return options;
}

Scenario loadScenario(const std::optional<std::filesystem::path>& file) {
    if (!file)
        return {};
    std::ifstream in(*file);
    if (!in)
        fail("cannot read " + file->string());
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded())
        fail(file->string() + " is not JSON");
    auto scenario = parseScenario(json);
    if (!scenario)
        fail(file->string() + ": " + scenario.error());
    return std::move(*scenario);
}

void writePortFile(const std::filesystem::path& file, int port) {
    // Written whole under another name and renamed, so a reader never sees half a number.
    const std::filesystem::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial);
        out << port << '\n';
        if (!out.flush())
            fail("cannot write " + partial.string());
    }
    std::error_code error;
    std::filesystem::rename(partial, file, error);
    if (error)
        fail("cannot write " + file.string());
}

void stopAtEndOfStdin(Listener& listener) {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    listener.stop();
}

// Serves one connection; when the server stops, the socket is shut down so that a read waiting for
// the next request returns at once.
void serveConnection(StubBackend& backend, int fd, const kv::platform::CancellationToken& token) {
    // A second descriptor of the socket keeps its number ours until the callback is gone, so the
    // shutdown can never reach a descriptor opened later under the same number.
    const int watched = ::dup(fd);
    {
        kv::platform::CancellationCallback onStop(token, [watched] {
            if (watched >= 0)
                ::shutdown(watched, SHUT_RDWR);
        });
        backend.serve(fd);
    }
    if (watched >= 0)
        ::close(watched);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const Options options = parseOptions(argc, argv);

    std::optional<StaticFiles> pages;
    if (options.staticDir) {
        std::error_code error;
        if (!std::filesystem::is_directory(*options.staticDir, error))
            fail(options.staticDir->string() + " is not a folder");
        pages.emplace(*options.staticDir, options.staticPrefix);
    }
    RequestLog log(options.recordFile);
    StubBackend backend(loadScenario(options.scenarioFile), log, std::move(pages));

    auto listener = Listener::open(options.port);
    if (!listener)
        fail(listener.error());
    if (options.portFile)
        writePortFile(*options.portFile, listener->port());
    using kv::platform::WorkQueue;
    // Declared before the connections so that it goes after them: the watcher has returned by then.
    WorkQueue watcher({.kind = WorkQueue::Kind::serial, .name = "stub-stdin"});
    // One thread per open connection (a browser keeps several open); joined when main returns.
    WorkQueue connections({.kind = WorkQueue::Kind::pooled, .maxThreads = 256, .name = "stub-conn"});
    if (options.watchStdin)
        watcher.post([&listener](const kv::platform::CancellationToken&) { stopAtEndOfStdin(*listener); });
    std::cout << "listening on 127.0.0.1:" << listener->port() << std::endl;

    while (!listener->stopped()) {
        const int fd = listener->accept();
        if (fd < 0) { // out of descriptors, or an aborted handshake: wait a little and go on
            if (!listener->stopped())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        connections.post([&backend, fd](const kv::platform::CancellationToken& token) {
            serveConnection(backend, fd, token);
        });
    }
    return 0;
}

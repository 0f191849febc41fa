/*
 * Starts the stub program with pipes on its stdin and stdout, learns its port from the first line
 * it prints, then steers it over HTTP with libcurl. Each control method builds a URL from that
 * port, sends one blocking request through call() and passes the reply to expectOk(), which turns
 * a refusal into an exception. The constructor must therefore have the port before it can send a
 * scenario. stop() ends the child both on destruction and when start-up fails halfway.
 */
#include "tests/support/StubServer.h"

#include "platform/core/FileDescriptor.h"
#include "tests/support/TempDir.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

extern char** environ;

namespace kv::test {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr std::string_view kListening = "listening on 127.0.0.1:";

// Reads the child's stdout up to its first line break, for at most kStartTimeout.
std::string readFirstLine(int fd) {
    std::string line;
    // One deadline covers the whole loop, so output arriving in small pieces cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("stub back end did not report its port in time");
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, int(left.count()));
        // A signal interrupted the wait; go round again with the time that is left.
        if (ready < 0 && errno == EINTR)
            continue;
        char buffer[256];
        // On a poll timeout nothing is read and got is 0; the deadline check at the top of the
        // loop then throws.
        const ssize_t got = ready > 0 ? ::read(fd, buffer, sizeof buffer) : 0;
        // Readable with no bytes means end of file: the child has closed its stdout.
        if (ready > 0 && got <= 0)
            throw std::runtime_error("stub back end exited before listening (see its message above)");
        line.append(buffer, std::size_t(std::max<ssize_t>(got, 0)));
    }
    return line.substr(0, line.find('\n'));
}

// libcurl may call this several times for one body, so it appends. Returning any other count than
// it was given would make the transfer fail.
size_t appendToString(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct ControlReply {
    long status = 0;
    std::string body;
};

// A null postBody sends a GET; a non-null one sends a POST, even when the string is empty. Only a
// transport failure throws here: any HTTP status is returned for the caller to judge.
ControlReply call(const std::string& url, const std::string* postBody) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw std::runtime_error("curl_easy_init failed");
    ControlReply reply;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Bypasses proxies set in the environment, which could not reach this machine's loopback
    // address.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    // Only a guard against a stub that hangs: a megabyte scenario takes seconds to hand over in the
    // ThreadSanitizer tree while other tests load the machine.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 30'000L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    if (postBody) {
        // libcurl keeps this pointer without copying the data, so postBody must stay alive until
        // the transfer is done.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, postBody->c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postBody->size()));
    }
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK)
        throw std::runtime_error("stub back end unreachable at " + url + ": " + curl_easy_strerror(code));
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

void expectOk(const ControlReply& reply, const std::string& what) {
    if (reply.status == 200)
        return;
    // With exceptions off, a body that is not JSON yields a discarded value, which is not an
    // object, so the raw body ends up in the message.
    const nlohmann::json error = nlohmann::json::parse(reply.body, nullptr, false);
    const bool hasMessage = error.is_object() && error.contains("error") && error["error"].is_object() &&
                            error["error"].contains("message") && error["error"]["message"].is_string();
    throw std::runtime_error("stub back end refused " + what + " (" + std::to_string(reply.status) + "): " +
                             (hasMessage ? error["error"]["message"].get<std::string>() : reply.body));
}

} // namespace

std::filesystem::path stubBackendProgram() {
    return binaryDir() / "tests" / "stub_backend" / "kv-stub-backend";
}

StubServer::StubServer(const Options& options) {
    const std::filesystem::path program = stubBackendProgram();
    if (::access(program.c_str(), X_OK) != 0)
        throw std::runtime_error(program.string() + " is missing: build the kv-stub-backend target");
    std::vector<std::string> args = {program.string(), "--watch-stdin"};
    if (!options.staticDir.empty())
        args.insert(args.end(),
                    {"--static", options.staticDir.string(), "--static-prefix", options.staticPrefix});
    if (!options.recordFile.empty())
        args.insert(args.end(), {"--record", options.recordFile.string()});
    // These pointers refer into args, which must not change from here until the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
    // write end of its own stdin, it would never see that pipe close.
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    platform::FileDescriptor inRead(in[0]), inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    platform::FileDescriptor outRead(out[0]), outWrite(out[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 lose the close-on-exec flag, so just these two ends survive into
    // the program. Its stderr stays shared with the test, where its messages appear.
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself rather than -1 with errno.
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program.string());
    // The write end moves to the member and stays open as long as the child should run; stop()
    // closes it.
    stdinPipe_ = inWrite.release();
    ::close(outWrite.release()); // leaves the child as the only writer, so its exit ends the read

    // A constructor that throws gets no destructor call, so the running child has to be stopped
    // here before the exception goes on.
    try {
        const std::string line = readFirstLine(outRead.get());
        if (!line.starts_with(kListening))
            throw std::runtime_error("stub back end said \"" + line + "\" instead of its port");
        port_ = std::stoi(line.substr(kListening.size()));
        if (!options.scenario.is_null())
            setScenario(options.scenario);
    } catch (...) {
        stop();
        throw;
    }
}

StubServer::~StubServer() {
    stop();
}

// Can be called repeatedly: the pid and the pipe are each reset to -1 once dealt with.
void StubServer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Waiting reaps the child so that no zombie stays behind; a wait interrupted by a signal
        // is repeated.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (stdinPipe_ >= 0)
        ::close(std::exchange(stdinPipe_, -1));
}

std::string StubServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void StubServer::setScenario(const nlohmann::json& scenario) {
    const std::string body = scenario.dump();
    expectOk(call(url("/__stub/scenario"), &body), "the scenario");
}

nlohmann::json StubServer::requests() const {
    const ControlReply reply = call(url("/__stub/requests"), nullptr);
    expectOk(reply, "the request list");
    return nlohmann::json::parse(reply.body);
}

void StubServer::reset() {
    // The address of an empty string, rather than null, is what makes this a POST.
    const std::string empty;
    expectOk(call(url("/__stub/reset"), &empty), "the reset");
}

void StubServer::release(std::string_view hold) {
    const std::string body = nlohmann::json{{"hold", hold}}.dump();
    expectOk(call(url("/__stub/release"), &body), "the release");
}

nlohmann::json StubServer::holds() const {
    const ControlReply reply = call(url("/__stub/holds"), nullptr);
    expectOk(reply, "the holds");
    return nlohmann::json::parse(reply.body);
}

} // namespace kv::test

/*
 * Starts kv-backend directly with posix_spawn and splits what it prints into lines. line() and
 * remaining() share one buffer, so bytes read past a newline wait there for the next call.
 * RunningBackend relies on the order of start-up: it waits for the listening line before it reads
 * the token file.
 */
#include "tests/support/BackendProgram.h"

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace kv::test {

std::filesystem::path BackendProgram::path() {
    return binaryDir() / "backend" / "kv-backend";
}

BackendProgram::BackendProgram(std::vector<std::string> arguments) {
    const std::string program = path().string();
    arguments.insert(arguments.begin(), program);
    // argv points into the strings of arguments, so that vector must stay unchanged until the
    // spawn is done.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    // Both ends close on exec, while the copy that dup2 puts on standard output stays open. The
    // child thus holds the only write end once the parent closes its own, and reading can reach
    // the end.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program);
    }
}

BackendProgram::~BackendProgram() {
    // terminate() sets pid_ to -1, so a child already reaped is not signalled again.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
}

std::string BackendProgram::line(std::chrono::milliseconds limit) {
    for (;;) {
        // The buffer is searched before any wait: after reading "a\nb", this returns "a" and keeps
        // "b". An unfinished line stays buffered at a timeout or at the end of the output.
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        pollfd ready{.fd = output_, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, int(limit.count())) <= 0)
            return {};
        char chunk[512];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0)
            return {};
        buffer_.append(chunk, std::size_t(got));
    }
}

std::string BackendProgram::remaining() {
    char chunk[512];
    ssize_t got = 0;
    // Reads until the end of the output, so it blocks while the program still holds the pipe open.
    while ((got = ::read(output_, chunk, sizeof chunk)) > 0)
        buffer_.append(chunk, std::size_t(got));
    return std::exchange(buffer_, {});
}

int BackendProgram::terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

RunningBackend::RunningBackend(const std::filesystem::path& data) : backend({"--data", data.string()}) {
    const std::string first = backend.line();
    const std::string prefix = "listening on ";
    if (!first.starts_with(prefix))
        throw std::runtime_error("kv-backend said: " + first);
    baseURL = first.substr(prefix.size());
    port = std::uint16_t(std::stoi(baseURL.substr(baseURL.rfind(':') + 1)));
    std::ifstream tokenFile(data / "backend-token");
    std::stringstream text;
    text << tokenFile.rdbuf();
    token = text.str();
}

} // namespace kv::test

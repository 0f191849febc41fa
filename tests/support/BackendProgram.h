#pragma once
// kv-backend, the local back end's own program, run as a child for a test or a benchmark, without a
// shell: its standard output read line by line (where it listens on the first line, where its token is
// on the second), SIGTERM to end it. The child is killed and reaped when the object goes.
//
//   kv::test::TempDir dir;
//   kv::test::RunningBackend running(dir / "data");
//   ... ask running.baseURL with "Authorization: Bearer " + running.token ...
//
// A program that cannot be started throws std::runtime_error.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {

class BackendProgram {
public:
    // The program inside the build tree.
    static std::filesystem::path path();

    // Starts the program with `arguments` (after its name).
    explicit BackendProgram(std::vector<std::string> arguments);
    ~BackendProgram();
    BackendProgram(const BackendProgram&) = delete;
    BackendProgram& operator=(const BackendProgram&) = delete;

    // The next line of its output, waiting up to `limit` for it; empty at its end.
    std::string line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // What it wrote after the lines read so far, once it has ended.
    std::string remaining();

    pid_t pid() const { return pid_; }

    // Sends SIGTERM and waits for it to end; its exit status (as from waitpid).
    int terminate();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffer_;
};

// kv-backend on the data folder `data` (made when missing), with its address from its first line and
// its bearer token from the file it keeps in the folder.
struct RunningBackend {
    explicit RunningBackend(const std::filesystem::path& data);

    BackendProgram backend;
    std::string baseURL; // "http://127.0.0.1:<port>"
    std::uint16_t port = 0;
    std::string token;
};

} // namespace kv::test

/*
 * Starts a program through GLib, waits for it to end and reports success only if it both launched
 * and exited with status zero.
 */
#include "tests/support/RunProgram.h"

#include "platform/core/GObjectPtr.h"

#include <glib.h>

namespace kv::test {

namespace {

// The pointers borrow the strings' own buffers, so arguments must outlive the result and stay
// unchanged. The closing null marks the end of the list.
std::vector<char*> argumentVector(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

bool runProgram(std::vector<std::string> arguments) {
    auto argv = argumentVector(arguments);
    gint status = 0;
    return g_spawn_sync(
               nullptr, argv.data(), nullptr,
               GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
               nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

std::optional<std::string> programOutput(std::vector<std::string> arguments) {
    auto argv = argumentVector(arguments);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                  &err, &status, nullptr);
    // Takes ownership before the early return, so both buffers are freed on failure too.
    const platform::GCharPtr output(out), errors(err);
    if (!ran || !g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    // Error text follows all normal output, whatever order the program wrote them in.
    return std::string(output ? output.get() : "") + (errors ? errors.get() : "");
}

} // namespace kv::test

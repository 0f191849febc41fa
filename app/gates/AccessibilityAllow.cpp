/*
 * Tries the settings program first and falls back to the session switch only when launch returns
 * false: for an empty command, a program not on PATH or a failed spawn. The answer to the fallback
 * arrives in a callback, which owns switched from then on.
 */
#include "app/gates/AccessibilityAllow.h"

#include "app/services/Logger.h"
#include "platform/accessibility/linux/AccessibilityTrust.h"

#include <glib.h>

#include <memory>

namespace kv::app {
namespace {

// Starts the program found on PATH without a shell; false when it is not installed or cannot start.
bool launch(const std::vector<std::string>& command) {
    if (command.empty())
        return false;
    std::unique_ptr<gchar, decltype(&g_free)> program(g_find_program_in_path(command.front().c_str()),
                                                      g_free);
    if (!program)
        return false;
    // The array only borrows its strings from program and command, so both must stay alive until
    // the spawn call returns.
    std::vector<gchar*> argv;
    argv.push_back(program.get());
    for (std::size_t i = 1; i < command.size(); ++i)
        argv.push_back(const_cast<gchar*>(command[i].c_str()));
    // GLib finds the end of the array by this null.
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD GLib reaps the program itself.
    const bool started =
        g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    if (error) {
        Logger::warn(std::string("could not open the accessibility settings: ") + error->message);
        g_error_free(error);
    }
    return started;
}

} // namespace

void allowAccessibility(const AccessibilityAllowOptions& options, std::function<void()> switched) {
    if (launch(options.settingsCommand))
        return;
    platform::setAccessibilitySwitch(platform::AccessibilitySwitch::on,
                                     [switched = std::move(switched)](bool taken) {
                                         // switched is empty by default, and calling an empty
                                         // std::function throws, hence the second test.
                                         if (!taken)
                                             Logger::warn("could not turn on the session's accessibility");
                                         else if (switched)
                                             switched();
                                     });
}

} // namespace kv::app

// The "kevolta" command. When the application already runs in this session, it hands the launch's
// arguments to it and ends, without loading the browser (a few milliseconds instead of the browser's
// start-up); otherwise it becomes the browser: it executes kevolta-main, next to it, with the same
// arguments, process and environment.
//
// The session-unique name is the one the browser itself claims for the same profile (InstanceName.h):
// a start with other XDG folders becomes a browser of its own.

#include "app/shell/InstanceName.h"

#include <gio/gio.h>
#include <glib.h>

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool nameHasOwner(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// Hands the arguments (without this process's own --log FILE) to the running instance; -1 when this
// process would have become the instance after all.
int forward(const char* id, int argc, char** argv) {
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            ++i;
            continue;
        }
        arguments.push_back(argv[i]);
    }
    arguments.push_back(nullptr);
    GApplication* application = g_application_new(id, G_APPLICATION_HANDLES_COMMAND_LINE);
    if (!g_application_register(application, nullptr, nullptr) || !g_application_get_is_remote(application)) {
        g_object_unref(application);
        return -1;
    }
    const int status = g_application_run(application, int(arguments.size()) - 1, arguments.data());
    g_object_unref(application);
    return status;
}

std::string browserProgram() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "kevolta-main";
    std::string path(self, std::size_t(length));
    return path.substr(0, path.rfind('/') + 1) + "kevolta-main";
}

} // namespace

int main(int argc, char** argv) {
    const std::string id = kv::app::instanceNameOfThisProcess();
    if (g_application_id_is_valid(id.c_str()) && nameHasOwner(id.c_str())) {
        const int status = forward(id.c_str(), argc, argv);
        if (status >= 0)
            return status;
    }
    const std::string program = browserProgram();
    execv(program.c_str(), argv);
    std::cerr << "kevolta: cannot start " << program << ": " << std::strerror(errno) << std::endl;
    return 127;
}

/*
 * Makes random view names, builds the script that hands one to a page's script world, and checks
 * and strips the name at the front of incoming messages.
 */
#include "app/browser/ViewName.h"

#include <sys/random.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>

namespace kv::app {

std::string makeViewName() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    // The call may return fewer bytes than asked or be interrupted by a signal, so it repeats
    // until all 16 are there; any other error ends the process.
    while (got < sizeof bytes) {
        const ssize_t read = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (read > 0)
            got += std::size_t(read);
        else if (read < 0 && errno != EINTR)
            g_error("no random bytes for a view name");
    }
    std::string name;
    for (unsigned char byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        name += pair;
    }
    return name;
}

std::string viewNameScript(const std::string& name) {
    // The name is put between quotes unescaped, so it must hold no quote or backslash.
    return "(function () { var view = globalThis.kevoltaView || (globalThis.kevoltaView = {});"
           " view.name = '" +
           name + "'; if (typeof view.flush === 'function') view.flush(); })();";
}

std::optional<std::string_view> messageOfView(std::string_view body, std::string_view name) {
    // An empty name would match any body that starts with a blank.
    if (name.empty() || !body.starts_with(name) || body.substr(name.size(), 1) != " ")
        return std::nullopt;
    return body.substr(name.size() + 1);
}

} // namespace kv::app

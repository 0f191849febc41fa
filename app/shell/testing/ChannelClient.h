#pragma once
// A client of the program's command channel on the desktop session bus, as the desktop tests use
// it: a private connection of its own, and the Post call with a dictionary in GVariant text form.

#include "platform/core/GObjectPtr.h"

#include <gio/gio.h>

#include <string>

namespace kv::app::testing {

// A new connection to the session bus (throws when there is none).
platform::GObjectPtr<GDBusConnection> sessionConnection();

// Posts the dictionary to the channel of destination and waits for the answer while the main
// context keeps running (listeners on it hear what comes back); "" when it was taken, else why not.
std::string postToChannel(GDBusConnection* connection, const std::string& destination,
                          const std::string& dictionary);

} // namespace kv::app::testing

#pragma once
// The users of peers on the bus, asked from the bus daemon without waiting on the main thread. A unique
// bus name is never given to another connection while the bus runs, so each peer is asked once: a
// client posting in a loop costs no round trip to the bus daemon after its first post. At most
// maxPeerLookups questions are out at once; a peer beyond them is not asked (lookUp says so) and is
// told to come back later by its caller. Main thread.

#include "platform/core/GObjectPtr.h"

#include <gio/gio.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

inline constexpr std::size_t maxPeerLookups = 64;

class BusPeerUsers {
public:
    using Answer = std::expected<uid_t, std::string>;

    explicit BusPeerUsers(platform::GObjectPtr<GDBusConnection> connection);

    // The user of a peer already asked about.
    std::optional<uid_t> known(const std::string& peer) const;
    // Asks the bus daemon for the user of peer; then runs later on the thread's main context with the
    // answer (also remembered when it names a user). False, and then never runs, while maxPeerLookups
    // questions are out.
    bool lookUp(const std::string& peer, std::function<void(Answer)> then);
    // The known user of a peer, an error text for one not asked about: the handler's caller check.
    std::function<Answer(const std::string& peer)> callerUid() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace kv::app

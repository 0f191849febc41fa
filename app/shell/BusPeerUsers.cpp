/*
 * Finds the user id behind a bus name by an asynchronous call to the bus daemon and keeps the
 * answers in a map. The map and the count of open questions live in a shared State, which pending
 * replies and the closures from callerUid also hold, so they can outlive this object. Only lookUp
 * asks; known and callerUid just read the map, so a peer must be looked up first.
 */
#include "app/shell/BusPeerUsers.h"

#include "platform/core/GVariantPtr.h"

#include <unordered_map>

namespace kv::app {

namespace {

constexpr std::size_t maxKnownPeers = 4096;
constexpr int lookupTimeoutMs = 5000;

} // namespace

struct BusPeerUsers::State {
    platform::GObjectPtr<GDBusConnection> connection;
    std::unordered_map<std::string, uid_t> known;
    std::size_t outstanding = 0;

    void remember(const std::string& peer, uid_t uid) {
        // A full map is emptied whole, so the peers forgotten here must be asked again.
        if (known.size() >= maxKnownPeers)
            known.clear();
        known.insert_or_assign(peer, uid);
    }
};

BusPeerUsers::BusPeerUsers(platform::GObjectPtr<GDBusConnection> connection)
    : state_(std::make_shared<State>(State{std::move(connection), {}, 0})) {}

std::optional<uid_t> BusPeerUsers::known(const std::string& peer) const {
    const auto found = state_->known.find(peer);
    if (found == state_->known.end())
        return std::nullopt;
    return found->second;
}

bool BusPeerUsers::lookUp(const std::string& peer, std::function<void(Answer)> then) {
    if (state_->outstanding >= maxPeerLookups)
        return false;
    ++state_->outstanding;
    struct Question {
        std::shared_ptr<State> state;
        std::string peer;
        std::function<void(Answer)> then;
    };
    g_dbus_connection_call(
        state_->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixUser", g_variant_new("(s)", peer.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, lookupTimeoutMs, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the Question allocated for the call, so each return path frees it.
            std::unique_ptr<Question> question(static_cast<Question*>(data));
            // Lowered before then runs, so that a lookUp made inside then can use the freed place.
            --question->state->outstanding;
            platform::GErrorSlot error;
            auto reply = platform::adoptGVariant(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            // Failures, a timeout among them, are not remembered; a later lookUp asks again.
            if (!reply)
                return question->then(std::unexpected(error.message()));
            guint32 uid = 0;
            g_variant_get(reply.get(), "(u)", &uid);
            // Stored first, so then can already read this peer through known or callerUid.
            question->state->remember(question->peer, uid_t(uid));
            question->then(uid_t(uid));
        },
        new Question{state_, peer, std::move(then)});
    return true;
}

std::function<BusPeerUsers::Answer(const std::string&)> BusPeerUsers::callerUid() const {
    return [state = state_](const std::string& peer) -> Answer {
        const auto found = state->known.find(peer);
        if (found == state->known.end())
            return std::unexpected("the user of " + peer + " was not asked");
        return found->second;
    };
}

} // namespace kv::app

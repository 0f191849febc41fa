#pragma once
// A new user's machine whose agents are planned by the user's own model: the settings name an
// OpenAI-compatible endpoint (a loopback stub standing for the model server) and a model name, and no
// back end; with the model's chat completion replies, and a local client that sends the running
// program a desktop task over the command channel and hears its outcome.

#include "app/services/dbus/testing/PrivateBus.h"
#include "app/shell/testing/FreshMachine.h"
#include "llm/testing/StubReplies.h"
#include "platform/core/GObjectPtr.h"
#include "tests/support/StubServer.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kv::test {

using llm::testing::chatCompletion;

// The stub routes of a model server answering the desktop agent's graph-search loop: a one-node plan,
// then `action` (KevoLang, "Click(id: 7)"), then done; under `prefix` ("/gateway": its paths are
// "/gateway/v1/..."), with embeddings unless the server has none.
enum class Embeddings { served, none };
nlohmann::json graphSearchRoutes(const std::string& action, const std::string& prefix = "",
                                 Embeddings embeddings = Embeddings::served);

struct UsersModel {
    std::string path = "/v1"; // the endpoint's path on the model server
    std::string name = "local-model";
};

struct UsersModelMachine : FreshMachine {
    // settings: further settings over the model's.
    UsersModelMachine(const StubServer& server, const UsersModel& model = {},
                      const nlohmann::json& settings = nlohmann::json::object());

    // The program's name on the session bus, where the command channel is.
    const std::string applicationId;
    // The key local clients of the command channel show, written by the running program.
    std::filesystem::path channelKeyFile() const {
        return dir / "home" / ".config" / "kevolta" / "channel-key";
    }
};

// A local client of the running program's command channel that sends desktop tasks on tab "D".
class DesktopTaskClient {
public:
    DesktopTaskClient(std::string applicationId, std::filesystem::path keyFile);

    // Waits until the program has written the channel key.
    bool keyWritten(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Sends the instruction (with the agent when one is named); "" when the channel took it, else why not.
    std::string send(const std::string& instruction, const std::string& agent = "");
    // The first outcome the client heard (its userInfo), waiting for it.
    std::optional<nlohmann::ordered_json>
    outcome(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    std::string applicationId_;
    std::filesystem::path keyFile_;
    platform::GObjectPtr<GDBusConnection> connection_;
    app::testing::Listener heard_;
};

} // namespace kv::test

#pragma once
// The slower agents a session can be given over a real tab, one maker per kind: the planning agent
// and the subtask executor, each with its verifier; the computer-use agent that acts on the real
// screen with the tool format of its model; and the hosted computer-use model that works through a
// background script runner. All go over the program's back-end client and language service.

#include "app/agents/session/BrowserSessions.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

class KevoltaServer;
class LanguageServer;

struct System2MakersParts {
    // Both outlive the makers.
    const KevoltaServer* server = nullptr;
    const LanguageServer* languageServer = nullptr;
    // The internal-user readers (the admin switches).
    std::function<std::optional<bool>(std::string_view key)> userDefaultBool;
    std::function<std::optional<std::int64_t>(std::string_view key)> userDefaultInt;
    // The signed-in user's id; empty without one.
    std::function<std::string()> userId;
};

std::map<System2Kind, System2Maker> browserSystem2Makers(System2MakersParts parts);

} // namespace kv::app

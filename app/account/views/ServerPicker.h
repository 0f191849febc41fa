#pragma once
// The quick settings' "Server" choice: the back-end regions the configuration names, and the switch
// from the chosen base address to another. The client keeps a change only in the production test
// environment; elsewhere it keeps its address and the picker shows the old choice when next shown.
//
// Configuration (llm/Configuration.h):
//   setting "app.server.productionURL"   the "America" server, also the client's default
//   setting "app.server.asiaURL"         the "Asia" server
// A region whose entry is missing is not offered.

#include "llm/Configuration.h"

#include <string>
#include <vector>

namespace kv::app {

class KevoltaServer;

struct ServerOption {
    std::string label; // "America", "Asia"
    std::string url;   // the back end's base address
    friend bool operator==(const ServerOption&, const ServerOption&) = default;
};

std::vector<ServerOption> serverOptions(const llm::Configuration& configuration);

// Nothing when the texts are equal; otherwise logs the switch (info) and asks the client to take
// the new base address.
void switchServer(KevoltaServer& server, const std::string& from, const std::string& to);

} // namespace kv::app

#pragma once
// The quick settings' "Server" choice: the back-end regions the configuration names, and the switch
// from the chosen base address to another. The client keeps a change only in the production test
// environment; elsewhere it keeps its address and the picker shows the old choice when next shown.
//
// Configuration (llm/Configuration.h):
//   setting "app.server.productionURL"   the "America" server, also the client's default
//   setting "app.server.asiaURL"         the "Asia" server
//   setting "app.server.inThisProgram"   "true" when the back end is the one this program runs on
//                                        this computer: then it is the only choice, "This computer"
// A region whose entry is missing is not offered.

#include "llm/Configuration.h"

#include <string>
#include <vector>

namespace kv::app {

class KevoltaServer;

// Where a back end runs: a remote region, or inside this program on this computer (loopback).
enum class ServerPlace { remote, thisComputer };

struct ServerOption {
    std::string label; // "America", "Asia", "This computer"
    std::string url;   // the back end's base address
    ServerPlace place = ServerPlace::remote;
    friend bool operator==(const ServerOption&, const ServerOption&) = default;
};

std::vector<ServerOption> serverOptions(const llm::Configuration& configuration);

// Whether the options name only the back end inside this program: no region to pick, no ping to show.
bool onlyThisComputer(const std::vector<ServerOption>& options);

// Nothing when the texts are equal; otherwise logs the switch (info) and asks the client to take
// the new base address.
void switchServer(KevoltaServer& server, const std::string& from, const std::string& to);

} // namespace kv::app

/*
 * Reads the configured back ends into a list for the picker and passes a changed choice on to the
 * client. The order of the list is fixed, and an address that is not configured adds no entry.
 */
#include "app/account/views/ServerPicker.h"

#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"

namespace kv::app {

std::vector<ServerOption> serverOptions(const llm::Configuration& configuration) {
    std::vector<ServerOption> options;
    // Returns early so that no region is offered beside the local back end; without an address the
    // list is empty.
    if (configuration.setting("app.server.inThisProgram") == "true") {
        if (auto local = configuration.setting("app.server.productionURL"))
            options.push_back({"This computer", *local, ServerPlace::thisComputer});
        return options;
    }
    if (auto america = configuration.setting("app.server.productionURL"))
        options.push_back({"America", *america});
    if (auto asia = configuration.setting("app.server.asiaURL"))
        options.push_back({"Asia", *asia});
    return options;
}

bool onlyThisComputer(const std::vector<ServerOption>& options) {
    // The size is checked first because front() needs a non-empty list.
    return options.size() == 1 && options.front().place == ServerPlace::thisComputer;
}

void switchServer(KevoltaServer& server, const std::string& from, const std::string& to) {
    if (from == to)
        return;
    Logger::info("Manually switching server from: " + from + " to: " + to);
    server.setChosenServerURL(to);
}

} // namespace kv::app

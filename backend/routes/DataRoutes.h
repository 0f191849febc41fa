#pragma once
// The routes that keep and give back state: users and profiles, saved actions and their ratings,
// knowledge, the cloud functions' records (run status, run complete, system-2 events, recommendations,
// human feedback, verification annotations, trajectories), health, nearest server, global config and
// the version check.

#include "backend/core/RouteTable.h"

#include <string>

namespace kv::backend {

class Store;

struct DataRoutesServices {
    Store& store;
    // The back end's own base URL, given back as the one nearest server.
    std::string baseURL;
};

void addDataRoutes(RouteTable& table, DataRoutesServices services);

} // namespace kv::backend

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
    // The newest version of the application the version check reports; empty: none known.
    std::string latestVersion;
};

// Cloud functions answer under every base path the clients put before them ("" for the local
// environment, "/staging", "/production", ...); the application server's routes under "/" only.
void addDataRoutes(RouteTable& table, DataRoutesServices services);

} // namespace kv::backend

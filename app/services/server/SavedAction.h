#pragma once
// A saved action: an agent program the back end keeps for a user's query so that it can be replayed.
// Equality and hashing use the identifier alone.

#include "app/services/AgentOptions.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kv::app {

struct SavedAction {
    std::string id;
    std::string title;
    AgentType agentType = AgentType::S0Planner;
    std::string message;
    std::string code;
    std::string system2Code;
    std::string user_id;
    std::chrono::system_clock::time_point date;
    float score = 0;
    int errorLineNumber = -1;
    int replayCount = 0;
    int replaySuccessCount = 0;
    int rating = 0;

    bool operator==(const SavedAction& other) const { return id == other.id; }

    // The 13 entries the back end takes back, in its order; "date" as "MMM dd HH:mm a" in the
    // machine's time zone.
    nlohmann::ordered_json toDictionary() const;

    // The well-formed records of user userId, in order, without repeated ids and without the worker
    // and verifier kinds (see SavedAction.cpp for the rules).
    static std::vector<SavedAction> fromServerRecords(const std::vector<nlohmann::json>& records,
                                                      const std::string& userId);
};

struct SavedActionHash {
    std::size_t operator()(const SavedAction& action) const { return std::hash<std::string>{}(action.id); }
};

} // namespace kv::app

#pragma once
// How the saved-actions list sends a rating change to the back end: as a task of the background
// registry, so the main thread that took the user's click never waits for the network, and the post
// outlives the view that asked for it (closing the view waits for nothing).

#include "platform/core/BackgroundTasks.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace kv::app {

// Stores one rating body (the back end's "/bookmark_action/replay"); blocks its worker thread.
using RatingStore = std::function<void(const nlohmann::ordered_json& body)>;

// A poster that hands each body to `store` as a task of `tasks` and returns at once. A task that
// starts after the registry's token is cancelled (the program ending) stores nothing.
std::function<void(nlohmann::ordered_json body)> backgroundRatingPoster(RatingStore store,
                                                                        platform::BackgroundTasks& tasks);

} // namespace kv::app

/*
 * Turns a blocking store function into a poster that starts one background task for each body.
 */
#include "app/agents/saved_actions/RatingPost.h"

namespace kv::app {

std::function<void(nlohmann::ordered_json body)> backgroundRatingPoster(RatingStore store,
                                                                        platform::BackgroundTasks& tasks) {
    // `tasks` is captured by reference and must outlive the poster, while each task holds its own
    // `store`.
    return [store = std::move(store), &tasks](nlohmann::ordered_json body) {
        tasks.start("bookmark rating",
                    [store, body = std::move(body)](const platform::CancellationToken& token) {
                        if (!token.isCancelled())
                            store(body);
                    });
    };
}

} // namespace kv::app

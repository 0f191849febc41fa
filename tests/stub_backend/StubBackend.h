#pragma once
// The stub back end: answers each request from the control endpoints under /__stub/, the scripted
// routes, the static pages, or with a JSON 404, recording every request that is not a control call.
//   GET  /__stub/requests  the recorded requests (a JSON array)
//   POST /__stub/scenario  replaces the scenario (and restarts every route's replies)
//   POST /__stub/reset     forgets the recorded requests and restarts every route's replies
//   POST /__stub/release   lets the replies held under {"hold": NAME} go (Holds.h)
//   GET  /__stub/holds     the holds' state

#include "tests/stub_backend/Holds.h"
#include "tests/stub_backend/HttpConnection.h"
#include "tests/stub_backend/RequestLog.h"
#include "tests/stub_backend/Scenario.h"
#include "tests/stub_backend/StaticFiles.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace kv::test::stub {

class StubBackend {
public:
    StubBackend(Scenario scenario, RequestLog& log, std::optional<StaticFiles> pages);

    // Answers the requests of one accepted connection until either side closes it; takes the descriptor.
    void serve(int fd);

private:
    Reply answer(const HttpRequest& request);
    std::optional<Reply> control(const HttpRequest& request);
    std::optional<Reply> scripted(const HttpRequest& request);

    std::mutex mutex_; // guards scenario_ and used_
    Scenario scenario_;
    std::vector<std::size_t> used_; // replies given so far, per route
    RequestLog& log_;
    std::optional<StaticFiles> pages_;
    Holds holds_;
};

} // namespace kv::test::stub

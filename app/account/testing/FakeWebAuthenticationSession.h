#pragma once
// Sign-in pages that the test ends: each session made is recorded with its request, and the test
// calls finish() with the callback URL or an error, as a person on the page would.

#include "app/account/WebAuthenticationSession.h"

#include <memory>
#include <vector>

namespace kv::app::testing {

class FakeSessions {
public:
    struct Record {
        WebAuthenticationRequest request;
        int starts = 0;
        int presents = 0;
        bool destroyed = false;
    };

    WebAuthenticationSessionFactory factory();

    std::size_t count() const { return records_.size(); }
    Record& last() { return *records_.back(); }
    // Ends the latest session as its page would.
    void finish(std::expected<std::string, AuthError> outcome);

private:
    std::vector<std::shared_ptr<Record>> records_;
};

} // namespace kv::app::testing

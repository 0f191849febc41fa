#pragma once
// Replies held back until the test lets them go: a reply with "hold": NAME waits before its status
// line until POST /__stub/release names it (from then on that hold lets every reply through), or
// until its client closes the connection, which the stub notes as abandoned. A test that needs a
// reply to arrive late, or never, waits for the stub's state instead of a time:
//   GET /__stub/holds  {"NAME": {"waiting": replies held now, "abandoned": replies whose client went,
//                                "released": whether the test let it go}}

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace kv::test::stub {

enum class HoldEnd { released, clientGone };

class Holds {
public:
    // Blocks until the hold is released or the peer of the connection fd has closed it.
    HoldEnd wait(const std::string& name, int fd);
    void release(const std::string& name);
    nlohmann::json state() const;

private:
    struct Hold {
        int waiting = 0;
        int abandoned = 0;
        bool released = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Hold> holds_;
};

} // namespace kv::test::stub

#pragma once
// How the accessibility side recognises one web view: a token unique in this process that the view
// carries as its accessible description, and a count of the pages committed in it. A committed
// navigation may move the page into another web process, so whatever was found below the view
// before it is stale once the count moves. Any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kv::app {

class WebContentIdentity {
public:
    // A fresh identity with a token no other view of this process has.
    static std::shared_ptr<WebContentIdentity> make();
    explicit WebContentIdentity(std::string token) : token_(std::move(token)) {}

    const std::string& token() const { return token_; }
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // A page was committed in the view: its content root may have moved.
    void contentCommitted() { generation_.fetch_add(1, std::memory_order_acq_rel); }

private:
    const std::string token_;
    std::atomic<std::uint64_t> generation_{0};
};

} // namespace kv::app

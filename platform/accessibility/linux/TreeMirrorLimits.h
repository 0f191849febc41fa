#pragma once
// How long the tree mirror (TreeMirror.h) trusts what it holds of an application, and how much it
// holds at most.

#include <chrono>
#include <cstddef>

namespace kv::platform {

struct TreeMirrorLimits {
    std::chrono::milliseconds quietTrust{2000}; // for an application never heard from
    std::chrono::milliseconds maxTrust{30000};  // for any application
    std::size_t maxNodes = 200000;              // over every application together
};

} // namespace kv::platform

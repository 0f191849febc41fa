#pragma once
// How much of the calling thread's stack is left. The interpreter walks a program by recursion,
// and a program can nest deeper (script functions calling each other around deep expressions)
// than any fixed count would safely allow on every thread and build: it checks this guard at each
// level and stops the run with an error while a reserve is still free.

#include <cstddef>
#include <cstdint>

namespace kv::agent::KevoLang {

class StackGuard {
public:
    // Measures the calling thread's stack; `reserve` bytes (at most half the stack) are kept for
    // the work done below the last check.
    explicit StackGuard(std::size_t reserve);

    // True when the caller's frame is within the reserve. Never true when the stack could not be
    // measured.
    bool exhausted() const;

private:
    std::uintptr_t limit_ = 0; // the lowest frame address allowed (stacks grow down)
};

} // namespace kv::agent::KevoLang

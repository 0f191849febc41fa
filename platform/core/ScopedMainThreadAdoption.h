#pragma once
// For a test harness that serves the main context only for a while: declares the calling thread the
// main actor until the scope ends, then the thread declared before it again, so that the tests after
// it in the same process see the threads as before.

#include <thread>

namespace kv::platform {

class ScopedMainThreadAdoption {
public:
    ScopedMainThreadAdoption();
    ~ScopedMainThreadAdoption();
    ScopedMainThreadAdoption(const ScopedMainThreadAdoption&) = delete;
    ScopedMainThreadAdoption& operator=(const ScopedMainThreadAdoption&) = delete;

private:
    std::thread::id previous_;
};

} // namespace kv::platform

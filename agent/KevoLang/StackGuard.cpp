#include "agent/KevoLang/StackGuard.h"

#include <algorithm>
#include <pthread.h>

namespace kv::agent::KevoLang {

StackGuard::StackGuard(std::size_t reserve) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void* lowest = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &lowest, &size) == 0 && lowest && size > 0)
        limit_ = reinterpret_cast<std::uintptr_t>(lowest) + std::min(reserve, size / 2);
    pthread_attr_destroy(&attributes);
}

bool StackGuard::exhausted() const {
    // The frame address, not a local's: a sanitizer may keep locals off the stack.
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < limit_;
}

} // namespace kv::agent::KevoLang

#pragma once
// A value that tells its observers when it changes, and only then: setting the value it already
// holds emits nothing. Main thread only, like the views that observe it.
//
// The kit's own copy until the shared one in platform/core is in place; it keeps to the same use:
// get(), set(value) and the changed() signal.

#include <sigc++/signal.h>

#include <utility>

namespace kv::app {

template <class T> class Published {
public:
    Published() = default;
    explicit Published(T initial) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    // Stores value and emits changed() when it differs from the value held.
    void set(T value) {
        if (value == value_)
            return;
        value_ = std::move(value);
        changed_.emit(value_);
    }
    sigc::signal<void(const T&)>& changed() { return changed_; }

private:
    T value_{};
    sigc::signal<void(const T&)> changed_;
};

} // namespace kv::app

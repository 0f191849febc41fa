#pragma once
// Tells when the user takes the pointer back: the pointer is found away from where we put it.
// The owner of a run passes a callback that sets its cancellation flag.

#include "platform/input/InputSink.h"

#include <functional>
#include <optional>

namespace kv::platform {

class TakeoverDetector {
public:
    using Callback = std::function<void()>;
    TakeoverDetector(InputSink& sink, double tolerance, Callback onTakeover = {});

    // Records where the pointer was put.
    void expect(Point point) { expected_ = point; }
    // Compares the real pointer with the expected place; on a deviation beyond the tolerance it reports
    // the takeover (the callback runs once) and returns true.
    bool check();
    // For callers that measure deviation themselves (for example from a planned line).
    void report();
    bool tookOver() const { return tookOver_; }

private:
    InputSink& sink_;
    double tolerance_;
    Callback onTakeover_;
    std::optional<Point> expected_;
    bool tookOver_ = false;
};

} // namespace kv::platform

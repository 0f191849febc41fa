#pragma once
// The progress bar's arithmetic: the filled share of the width, and whether a change of the value
// moves the fill with an animation or at once. A rise animates when the new value is above the
// value from before the previous change (the bar remembers one step late), so 0.2 → 0.9 animates,
// → 0.1 jumps, → 0.3 jumps and → 0.5 animates.

namespace kv::app {

// (progress − min) / (max − min), not clamped; 0 when the bounds are equal or a value is not a number.
double progressFraction(double progress, double minimum, double maximum);

class ProgressMotion {
public:
    explicit ProgressMotion(double initial) : progress_(initial) {}

    // The value changes; true when the fill should animate to it.
    bool change(double progress);
    double progress() const { return progress_; }
    double lastProgress() const { return lastProgress_; }

private:
    double progress_;
    double lastProgress_ = 0;
};

} // namespace kv::app

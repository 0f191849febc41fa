/*
 * Provides an appearance source whose value a test sets directly, announcing real changes and
 * staying silent when the same value is set again.
 */
#pragma once
// An appearance a test switches by hand.

#include "app/ui/Appearance.h"

namespace kv::app {

class FakeAppearance final : public AppearanceSource {
public:
    explicit FakeAppearance(Appearance initial = Appearance::light) : current_(initial) {}
    Appearance current() const override { return current_; }
    void set(Appearance appearance) {
        if (appearance == current_)
            return;
        // Stored before the signal, because listeners read current() when notified.
        current_ = appearance;
        changed_.emit();
    }

private:
    Appearance current_;
};

} // namespace kv::app

#pragma once
// HSplitView and VSplitView: two children side by side (or one above the other) with a draggable
// separator between them. The share of the first child is a fraction held by the caller, read and
// written through a FractionBinding; the arithmetic is SplitLayout's.
//
// The separator is 9 wide: an invisible 1-wide bar with 4 on either side, and while the pointer is
// over it a 3-wide bar in the accent colour with 3 on either side, under the resize cursor. While
// the pointer is over it the application's `disableWindowDrag` holds, so that dragging the
// separator never moves the window. A drag starts after 10 pixels of movement; it follows the
// pointer while the first child stays above its minimum and below 0.75 of the extent, and stops
// at the last accepted place otherwise. A collapsed child (fraction 0.01 or less, 0.99 or more)
// and the separator beside it are not shown.
//
// Not a Gtk::Paned: a paned cannot hide a child by its position nor keep these bounds.
// Main thread only.

#include "app/ui/OpacityFade.h"
#include "app/ui/TimerSource.h"
#include "platform/core/Published.h"

#include <gtkmm/container.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kv::app {

enum class SplitAxis { horizontal, vertical };

// Where the caller keeps the fraction. `changed`, when given, redoes the layout on every change.
struct FractionBinding {
    std::function<double()> get;
    std::function<void(double)> set;
    sigc::signal<void(const double&)>* changed = nullptr;
};

class SplitView : public Gtk::Container {
public:
    SplitView(SplitAxis axis, FractionBinding fraction, double minimumFirstSize,
              platform::Published<bool>* disableWindowDrag);
    ~SplitView() override;

    // The children; either may be replaced, the old one is removed.
    void setFirst(Gtk::Widget& child);
    void setSecond(Gtk::Widget& child);

    SplitAxis axis() const { return axis_; }
    double fraction() const { return fraction_.get(); }
    bool separatorHovering() const { return hovering_; }
    // How far the hover bar has come in, 0 at rest and 1 under the pointer; it moves over
    // hoverFade whenever the hovering changes, on the view's own timers unless given others (which
    // then outlive the view).
    static constexpr std::chrono::milliseconds hoverFade{300};
    double separatorHoverLevel() const { return hoverFade_->value(); }
    void useTimers(TimerSource& timers);
    Gtk::Widget& separator() { return separatorBox_; }

    // The pointer steps of the separator, as its events deliver them (root coordinates); public so
    // that benchmarks and tests can drive a drag without a pointer device.
    void pointerEntered();
    void pointerLeft();
    void pressAt(double x, double y);
    void moveTo(double x, double y);
    void release();

protected:
    void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
    void on_add(Gtk::Widget* child) override;
    void on_remove(Gtk::Widget* child) override;
    GType child_type_vfunc() const override;
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    void setChild(Gtk::Widget*& slot, Gtk::Widget& child);
    void preferred(Gtk::Orientation orientation, int& minimum, int& natural) const;
    double extentOf(const Gtk::Allocation& allocation) const;
    bool drawSeparator(const Cairo::RefPtr<Cairo::Context>& cr);

    SplitAxis axis_;
    FractionBinding fraction_;
    double minimumFirstSize_;
    platform::Published<bool>* disableWindowDrag_;
    Gtk::Widget* first_ = nullptr;
    Gtk::Widget* second_ = nullptr;
    Gtk::EventBox separatorBox_;
    Gtk::DrawingArea separatorBar_;
    bool hovering_ = false;
    GLibTimers ownTimers_;
    std::unique_ptr<OpacityFade> hoverFade_;
    double extent_ = 0; // the extent of the last allocation
    guint pendingWrite_ = 0;
    double pendingFraction_ = 0;

    struct Drag {
        double pressX, pressY;
        double startFirst; // the first child's extent plus half the separator at the press
        bool started = false;
    };
    std::optional<Drag> drag_;
    sigc::connection changedConnection_;
};

class HSplitView : public SplitView {
public:
    HSplitView(FractionBinding fraction, double minimumLeftSize, platform::Published<bool>* disableWindowDrag)
        : SplitView(SplitAxis::horizontal, std::move(fraction), minimumLeftSize, disableWindowDrag) {}
};

class VSplitView : public SplitView {
public:
    VSplitView(FractionBinding fraction, double minimumTopSize, platform::Published<bool>* disableWindowDrag)
        : SplitView(SplitAxis::vertical, std::move(fraction), minimumTopSize, disableWindowDrag) {}
};

} // namespace kv::app

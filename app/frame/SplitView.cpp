/*
 * A container that lays out two children around a draggable separator, with the split position
 * held by the caller through a FractionBinding. A drag runs pressAt(), moveTo() and release(); an
 * accepted move writes the fraction, which queues a resize, and on_size_allocate() turns it into
 * pixels through splitLayout(). When the container itself changes size, the fraction is adjusted
 * there and written back from an idle call. Hovering drives both the fade that drawSeparator()
 * paints and the flag that disables window dragging. The children stay owned by the caller; the
 * view only parents and unparents them.
 */
#include "app/frame/SplitView.h"

#include "app/frame/SplitLayout.h"

#include <gdkmm/cursor.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cmath>

namespace kv::app {

namespace {

constexpr int separatorPixels = static_cast<int>(SplitLimits::separatorExtent);

// Rounds halves away from zero, so 295.5 becomes 296. Just above the collapse limit a small
// container gives a negative extent, such as 100 * 0.011 - 4.5 = -3.4, which becomes 0.
int roundPixels(double value) {
    return std::max(0, static_cast<int>(std::lround(value)));
}

} // namespace

SplitView::SplitView(SplitAxis axis, FractionBinding fraction, double minimumFirstSize,
                     platform::Published<bool>* disableWindowDrag)
    : axis_(axis), fraction_(std::move(fraction)), minimumFirstSize_(minimumFirstSize),
      disableWindowDrag_(disableWindowDrag) {
    // With no window of its own the view is placed in its parent's coordinates, so child
    // allocations must include its origin.
    set_has_window(false);
    set_redraw_on_allocate(false);
    get_style_context()->add_class(axis_ == SplitAxis::horizontal ? "hsplit" : "vsplit");

    separatorBox_.set_visible_window(true);
    separatorBox_.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK |
                             Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
    separatorBox_.add(separatorBar_);
    // Parented directly rather than through add(), which would use up a child slot; the destructor
    // has to unparent it.
    separatorBox_.set_parent(*this);
    separatorBox_.show_all();
    // Connected ahead of the default handler; as drawSeparator() returns true, the bar's own
    // drawing is skipped.
    separatorBar_.signal_draw().connect(sigc::mem_fun(*this, &SplitView::drawSeparator), false);
    // Creates hoverFade_, which the pointer and draw handlers use without a null check.
    useTimers(ownTimers_);
    // The cursor belongs to the GDK window, which does not exist before the widget is realized.
    separatorBox_.signal_realize().connect([this] {
        auto cursor = Gdk::Cursor::create(separatorBox_.get_display(),
                                          axis_ == SplitAxis::horizontal ? "col-resize" : "row-resize");
        separatorBox_.get_window()->set_cursor(cursor);
    });
    separatorBox_.signal_enter_notify_event().connect([this](GdkEventCrossing*) {
        pointerEntered();
        return false;
    });
    // A leave during a drag is ignored too, so the bar stays lit and window dragging stays off
    // while the pointer runs ahead of the separator.
    separatorBox_.signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
        // Leaving into the bar itself is no leaving.
        if (event->detail != GDK_NOTIFY_INFERIOR && !drag_)
            pointerLeft();
        return false;
    });
    separatorBox_.signal_button_press_event().connect([this](GdkEventButton* event) {
        if (event->button != 1 || event->type != GDK_BUTTON_PRESS)
            return false;
        // Root coordinates, because the separator moves during the drag and positions relative to
        // its window would shift with it.
        pressAt(event->x_root, event->y_root);
        return true;
    });
    separatorBox_.signal_motion_notify_event().connect([this](GdkEventMotion* event) {
        if (!drag_)
            return false;
        moveTo(event->x_root, event->y_root);
        return true;
    });
    separatorBox_.signal_button_release_event().connect([this](GdkEventButton* event) {
        if (event->button != 1)
            return false;
        release();
        return true;
    });

    // The signal is optional; without it moveTo() queues the resize itself.
    if (fraction_.changed)
        changedConnection_ = fraction_.changed->connect([this](const double&) { queue_resize(); });
}

SplitView::~SplitView() {
    changedConnection_.disconnect();
    // The idle callback holds a raw pointer to this view, so it must not outlive it.
    if (pendingWrite_ != 0)
        g_source_remove(pendingWrite_);
    // A view destroyed under the pointer gets no leave event that would turn the flag off again.
    if (hovering_ && disableWindowDrag_)
        disableWindowDrag_->set(false);
    if (first_)
        first_->unparent();
    if (second_)
        second_->unparent();
    separatorBox_.unparent();
}

void SplitView::setFirst(Gtk::Widget& child) {
    setChild(first_, child);
}
void SplitView::setSecond(Gtk::Widget& child) {
    setChild(second_, child);
}

// Setting the same child again does nothing. A different one replaces the old child, which is
// unparented but not deleted here.
void SplitView::setChild(Gtk::Widget*& slot, Gtk::Widget& child) {
    if (slot == &child)
        return;
    if (slot) {
        slot->unparent();
        slot = nullptr;
    }
    slot = &child;
    child.set_parent(*this);
    queue_resize();
}

// Can be called again to change the timer source: the new fade starts at the old one's level, so
// the bar does not jump, and goes on towards the current hover state.
void SplitView::useTimers(TimerSource& timers) {
    const double level = hoverFade_ ? hoverFade_->value() : 0;
    hoverFade_ = std::make_unique<OpacityFade>(timers, hoverFade, level,
                                               [this](double) { separatorBar_.queue_draw(); });
    hoverFade_->fadeTo(hovering_ ? 1 : 0);
}

void SplitView::pointerEntered() {
    if (hovering_)
        return;
    hovering_ = true;
    if (disableWindowDrag_)
        disableWindowDrag_->set(true);
    hoverFade_->fadeTo(1);
}

void SplitView::pointerLeft() {
    if (!hovering_)
        return;
    hovering_ = false;
    if (disableWindowDrag_)
        disableWindowDrag_->set(false);
    hoverFade_->fadeTo(0);
}

void SplitView::pressAt(double x, double y) {
    const double fraction = fraction_.get();
    // extent_ * fraction is the middle of the separator, not the first child's edge: 300 for 1000
    // at 0.3.
    drag_ = Drag{x, y, extent_ * fraction};
}

void SplitView::moveTo(double x, double y) {
    if (!drag_)
        return;
    const double dx = x - drag_->pressX;
    const double dy = y - drag_->pressY;
    if (!drag_->started) {
        // Small movements in either direction do not start a drag. Once past the threshold the
        // check is not repeated, and the whole way from the press counts.
        if (std::hypot(dx, dy) < SplitLimits::dragThreshold)
            return;
        drag_->started = true;
    }
    const double along = axis_ == SplitAxis::horizontal ? dx : dy;
    const double fraction = fraction_.get();
    // The translation as the separator sees it: from where it stands now.
    const double translation = drag_->startFirst + along - extent_ * fraction;
    // A refused move writes nothing, so the separator waits at its last place until the pointer
    // returns within the bounds.
    if (auto next = dragFraction(extent_, fraction, translation, minimumFirstSize_)) {
        fraction_.set(*next);
        if (!fraction_.changed)
            queue_resize();
    }
}

void SplitView::release() {
    drag_.reset();
}

// The separator is reported only when internal children are asked for, so foreach() and
// get_children() see just the caller's two.
void SplitView::forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) {
    if (first_)
        callback(first_->gobj(), data);
    if (includeInternals)
        callback(GTK_WIDGET(separatorBox_.gobj()), data);
    if (second_)
        callback(second_->gobj(), data);
}

void SplitView::on_add(Gtk::Widget* child) {
    if (!first_)
        setFirst(*child);
    else if (!second_)
        setSecond(*child);
}

// Emptying the slot lets a later add() fill it again.
void SplitView::on_remove(Gtk::Widget* child) {
    if (child == first_) {
        first_->unparent();
        first_ = nullptr;
    } else if (child == second_) {
        second_->unparent();
        second_ = nullptr;
    }
    queue_resize();
}

GType SplitView::child_type_vfunc() const {
    // G_TYPE_NONE tells GTK that the container takes no more children.
    return (first_ && second_) ? G_TYPE_NONE : Gtk::Widget::get_type();
}

Gtk::SizeRequestMode SplitView::get_request_mode_vfunc() const {
    // Width and height are asked for independently, so the for-height and for-width variants
    // ignore their argument.
    return Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

// Across the axis the larger child decides. Along it the minimum is the first child's minimum plus
// the separator, 85 + 9 = 94 for a minimum of 85 with both shown, while the natural size adds up
// both children.
void SplitView::preferred(Gtk::Orientation orientation, int& minimum, int& natural) const {
    const bool alongAxis = (orientation == Gtk::ORIENTATION_HORIZONTAL) == (axis_ == SplitAxis::horizontal);
    const double fraction = fraction_.get();
    // The same limits as in splitLayout(), so a collapsed child asks for no space.
    const bool firstShown = fraction > SplitLimits::firstCollapsedAtOrBelow;
    const bool secondShown = fraction < SplitLimits::secondCollapsedAtOrAbove;
    minimum = natural = 0;
    auto add = [&](const Gtk::Widget* child, bool shown) {
        if (!child || !shown || !child->get_visible())
            return;
        int childMinimum = 0, childNatural = 0;
        if (orientation == Gtk::ORIENTATION_HORIZONTAL)
            child->get_preferred_width(childMinimum, childNatural);
        else
            child->get_preferred_height(childMinimum, childNatural);
        if (alongAxis) {
            // Along the axis the fraction decides; only the minimum first size is asked for.
            minimum += child == first_ ? static_cast<int>(minimumFirstSize_) : 0;
            natural += childNatural;
        } else {
            minimum = std::max(minimum, childMinimum);
            natural = std::max(natural, childNatural);
        }
    };
    add(first_, firstShown);
    add(second_, secondShown);
    if (alongAxis && firstShown && secondShown) {
        minimum += separatorPixels;
        natural += separatorPixels;
    }
    natural = std::max(natural, minimum);
}

void SplitView::get_preferred_width_vfunc(int& minimum, int& natural) const {
    preferred(Gtk::ORIENTATION_HORIZONTAL, minimum, natural);
}

void SplitView::get_preferred_height_vfunc(int& minimum, int& natural) const {
    preferred(Gtk::ORIENTATION_VERTICAL, minimum, natural);
}

void SplitView::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    preferred(Gtk::ORIENTATION_HORIZONTAL, minimum, natural);
}

void SplitView::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
    preferred(Gtk::ORIENTATION_VERTICAL, minimum, natural);
}

double SplitView::extentOf(const Gtk::Allocation& allocation) const {
    return axis_ == SplitAxis::horizontal ? allocation.get_width() : allocation.get_height();
}

void SplitView::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    const double extent = extentOf(allocation);
    double fraction = fraction_.get();
    // The first allocation has no earlier extent to keep, so the caller's fraction is used as it
    // is.
    if (extent_ > 0 && extent != extent_) {
        const double resized = resizeFraction(extent_, extent, fraction, minimumFirstSize_);
        if (resized != fraction) {
            fraction = resized;
            // The caller's value follows a turn later: writing it now would resize inside the layout.
            pendingFraction_ = resized;
            if (pendingWrite_ == 0)
                pendingWrite_ = g_idle_add(
                    [](gpointer self) -> gboolean {
                        auto* view = static_cast<SplitView*>(self);
                        // Cleared before the write, so that handlers run by set() find no pending
                        // source and the destructor does not remove one that is ending.
                        view->pendingWrite_ = 0;
                        view->fraction_.set(view->pendingFraction_);
                        return G_SOURCE_REMOVE;
                    },
                    this);
        }
    }
    extent_ = extent;

    const SplitGeometry geometry = splitLayout(extent, fraction, SplitLimits::separatorExtent);
    const bool horizontal = axis_ == SplitAxis::horizontal;
    const int across = horizontal ? allocation.get_height() : allocation.get_width();
    int at = 0;
    // Puts a widget at the running offset along the axis, at full size across it, and moves the
    // offset on; the calls must go first child, separator, second child.
    auto place = [&](Gtk::Widget& child, int size) {
        Gtk::Allocation box =
            horizontal ? Gtk::Allocation(allocation.get_x() + at, allocation.get_y(), size, across)
                       : Gtk::Allocation(allocation.get_x(), allocation.get_y() + at, across, size);
        child.size_allocate(box);
        at += size;
    };
    const int total = static_cast<int>(extent);
    // Only the first child is rounded; the second takes the rest, so no pixel is lost: 1000 at 0.3
    // gives 296 + 9 + 695.
    const int firstPixels = geometry.first ? std::min(total, roundPixels(*geometry.first)) : 0;
    const int separator = geometry.separator ? separatorPixels : 0;
    if (first_) {
        // Hides a collapsed child without touching its own visible flag, which stays the caller's.
        first_->set_child_visible(geometry.first.has_value());
        if (geometry.first)
            place(*first_, firstPixels);
    }
    separatorBox_.set_child_visible(geometry.separator.has_value());
    if (geometry.separator)
        place(separatorBox_, separator);
    if (second_) {
        second_->set_child_visible(geometry.second.has_value());
        if (geometry.second)
            place(*second_, std::max(0, total - at));
    }
}

bool SplitView::drawSeparator(const Cairo::RefPtr<Cairo::Context>& cr) {
    // At rest the bar is 1 wide at opacity 0; under the pointer 3 wide in the accent colour.
    const double level = hoverFade_->value();
    if (level <= 0)
        return true;
    const double width = separatorBar_.get_allocated_width();
    const double height = separatorBar_.get_allocated_height();
    // Level 0.5 gives a bar 2 wide, centred in the wider separator that catches the pointer.
    const double bar = 1 + 2 * level;
    const bool horizontal = axis_ == SplitAxis::horizontal;
    const double x = horizontal ? (width - bar) / 2 : 0;
    const double y = horizontal ? 0 : (height - bar) / 2;
    const double w = horizontal ? bar : width;
    const double h = horizontal ? height : bar;
    const double radius = horizontal ? bar / 2 : bar / 3;
    Gdk::RGBA accent;
    // Themes need not define this colour, hence the fixed fallback.
    if (!get_style_context()->lookup_color("theme_selected_bg_color", accent))
        accent.set("#3584e4");
    cr->set_source_rgba(accent.get_red(), accent.get_green(), accent.get_blue(), accent.get_alpha() * level);
    cr->begin_new_sub_path();
    // Four quarter circles clockwise from the top right; cairo joins them with the straight edges.
    cr->arc(x + w - radius, y + radius, radius, -M_PI / 2, 0);
    cr->arc(x + w - radius, y + h - radius, radius, 0, M_PI / 2);
    cr->arc(x + radius, y + h - radius, radius, M_PI / 2, M_PI);
    cr->arc(x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cr->close_path();
    cr->fill();
    return true;
}

} // namespace kv::app

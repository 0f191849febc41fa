/*
 * Plays a GdkPixbufAnimation inside a Gtk::Image by stepping an iterator with one-shot timers.
 * Mapping starts the chain, each timer moves the clock, advances the iterator and starts the next,
 * and unmapping cancels it. The last two functions attach an animation to a still pixbuf and fetch
 * it again.
 */
#include "app/ui/AnimatedImage.h"

#include <algorithm>

namespace kv::app {

namespace {

constexpr const char* kAnimationKey = "kv-animation";

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// The animation's clock starts at a fixed moment: only differences count.
GTimeVal animationTime(std::chrono::milliseconds clock) {
    constexpr glong start = 1000;
    const auto ms = clock.count();
    // Splits milliseconds into seconds and microseconds: 2350 ms becomes 1002 s and 350000 µs.
    return GTimeVal{start + glong(ms / 1000), glong(ms % 1000) * 1000};
}
G_GNUC_END_IGNORE_DEPRECATIONS

} // namespace

// The timer source is held by reference and must outlive the picture.
AnimatedImage::AnimatedImage(platform::GObjectPtr<GdkPixbufAnimation> animation, int side,
                             TimerSource& timers)
    : animation_(std::move(animation)), side_(side), timers_(timers) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const GTimeVal start = animationTime(clock_);
    iter_ = platform::adoptGObject(gdk_pixbuf_animation_get_iter(animation_.get(), &start));
    G_GNUC_END_IGNORE_DEPRECATIONS
    set_size_request(side_, side_);
    showFrame();
}

AnimatedImage::~AnimatedImage() {
    // The timer's callback holds this, so it must not fire after destruction.
    timers_.cancel(pending_);
}

void AnimatedImage::on_map() {
    Gtk::Image::on_map();
    if (!pending_)
        scheduleNext();
}

void AnimatedImage::on_unmap() {
    // The part of the wait already elapsed is not added to clock_, so the current frame gets its
    // full delay again when mapped.
    timers_.cancel(pending_);
    pending_ = 0;
    Gtk::Image::on_unmap();
}

void AnimatedImage::showFrame() {
    // The iterator owns this pixbuf. The scaled copy made below is a new object, whose reference
    // the wrapper takes over.
    GdkPixbuf* frame = gdk_pixbuf_animation_iter_get_pixbuf(iter_.get());
    if (!frame)
        return;
    ++framesShown_;
    set(Glib::wrap(gdk_pixbuf_scale_simple(frame, side_, side_, GDK_INTERP_BILINEAR)));
}

void AnimatedImage::scheduleNext() {
    const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter_.get());
    if (delay < 0)
        return; // the last frame stays for good
    // A delay of 10 ms becomes 20 ms, and the clock later moves by the same 20 ms.
    const auto wait = std::max(std::chrono::milliseconds(delay), shortestFrame);
    pending_ = timers_.start(wait, [this, wait] {
        pending_ = 0;
        clock_ += wait;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const GTimeVal now = animationTime(clock_);
        const bool changed = gdk_pixbuf_animation_iter_advance(iter_.get(), &now);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (changed)
            showFrame();
        // Runs even when the frame did not change, otherwise the animation would stop there.
        scheduleNext();
    });
}

platform::GObjectPtr<GdkPixbufAnimation> animationOf(const Glib::RefPtr<Gdk::Pixbuf>& firstFrame) {
    if (!firstFrame)
        return nullptr;
    auto* animation =
        static_cast<GdkPixbufAnimation*>(g_object_get_data(G_OBJECT(firstFrame->gobj()), kAnimationKey));
    return platform::retainGObject(animation);
}

void keepAnimation(GdkPixbuf* firstFrame, GdkPixbufAnimation* animation) {
    // The pixbuf holds its own reference to the animation, released when the pixbuf is finalised
    // or the key is set again.
    g_object_set_data_full(G_OBJECT(firstFrame), kAnimationKey, g_object_ref(animation), g_object_unref);
}

} // namespace kv::app

#pragma once
// An animated picture (a GIF favicon) in a square slot: its frames, stretched to the slot, follow
// one another with their own delays on the kit's timers while the widget is mapped; unmapped, no
// timer runs and the frame stays where it was. The animation's clock is the time the widget has
// been mapped, counted in timer steps, so tests move it with ManualTimers. Main thread only.

#include "app/ui/TimerSource.h"
#include "platform/core/GObjectPtr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdkmm/pixbuf.h>
#include <gtkmm/image.h>

#include <chrono>

namespace kv::app {

class AnimatedImage : public Gtk::Image {
public:
    // Frames shorter than this are shown this long (browsers do the same for 0 and 10 ms delays).
    static constexpr std::chrono::milliseconds shortestFrame{20};

    AnimatedImage(platform::GObjectPtr<GdkPixbufAnimation> animation, int side,
                  TimerSource& timers = kitTimers());
    ~AnimatedImage() override;

    bool isRunning() const { return pending_ != 0; }
    // Frames shown since the widget was made, the first one included.
    int framesShown() const { return framesShown_; }

protected:
    void on_map() override;
    void on_unmap() override;

private:
    void showFrame();
    void scheduleNext();

    platform::GObjectPtr<GdkPixbufAnimation> animation_;
    platform::GObjectPtr<GdkPixbufAnimationIter> iter_;
    int side_;
    TimerSource& timers_;
    TimerSource::TimerId pending_ = 0;
    std::chrono::milliseconds clock_{0}; // animation time shown so far
    GdkPixbuf* shownFrame_ = nullptr;    // compared only, never dereferenced
    int framesShown_ = 0;
};

// The animation that came with a decoded image when it has more than one frame (decodeImage keeps
// it beside the first frame), else none.
platform::GObjectPtr<GdkPixbufAnimation> animationOf(const Glib::RefPtr<Gdk::Pixbuf>& firstFrame);
// Keeps animation beside firstFrame for animationOf. firstFrame must not belong to the animation
// (pass a copy of its first frame), or each would keep the other alive.
void keepAnimation(GdkPixbuf* firstFrame, GdkPixbufAnimation* animation);

} // namespace kv::app

#pragma once
// A value that announces its changes: the state that views follow (a flag, a page, a version text)
// is held in a Published<T>. Observers of `willChange` hear the new value while `get()` still gives
// the old one; observers of `changed` hear it once it is stored. By default only a different value
// is announced; `Announce::always` announces every set.
//
// `Debounced` and `Throttled` pace an observer on the GLib main loop: the first calls it once the
// value has been quiet for a while, the second at most once per interval (at once for the first
// change, then once more with the latest value at the end of the interval).
//
// Main thread only: a worker hands its result over with MainActor::post.

#include <glib.h>
#include <sigc++/sigc++.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace kv::platform {

enum class Announce { onChange, always };

template <class T> class Published {
public:
    using Signal = sigc::signal<void(const T&)>;

    explicit Published(T initial = T{}, Announce announce = Announce::onChange)
        : value_(std::move(initial)), announce_(announce) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }

    // Stores next; true when observers were told.
    bool set(T next) {
        if (announce_ == Announce::onChange && next == value_)
            return false;
        willChange_.emit(next);
        value_ = std::move(next);
        changed_.emit(value_);
        return true;
    }

    Signal& willChange() { return willChange_; }
    Signal& changed() { return changed_; }

private:
    T value_;
    Announce announce_;
    Signal willChange_;
    Signal changed_;
};

namespace published_detail {

// One pending one-shot timeout on the default main context, removed when the owner goes.
class MainLoopTimeout {
public:
    MainLoopTimeout() = default;
    ~MainLoopTimeout() { cancel(); }
    MainLoopTimeout(const MainLoopTimeout&) = delete;
    MainLoopTimeout& operator=(const MainLoopTimeout&) = delete;

    bool pending() const { return id_ != 0; }
    void cancel() {
        if (id_ != 0)
            g_source_remove(id_);
        id_ = 0;
    }
    // Replaces any pending timeout.
    void start(std::chrono::milliseconds delay, std::function<void()> fire) {
        cancel();
        fire_ = std::move(fire);
        id_ = g_timeout_add(guint(delay.count()), &MainLoopTimeout::onTimeout, this);
    }

private:
    static gboolean onTimeout(gpointer self) {
        auto* timeout = static_cast<MainLoopTimeout*>(self);
        timeout->id_ = 0;
        auto fire = std::move(timeout->fire_);
        fire(); // may destroy the owner: nothing of it is touched afterwards
        return G_SOURCE_REMOVE;
    }

    guint id_ = 0;
    std::function<void()> fire_;
};

} // namespace published_detail

// Calls fn with the latest value once `quiet` has passed without a further change.
template <class T> class Debounced {
public:
    Debounced(Published<T>& source, std::chrono::milliseconds quiet, std::function<void(const T&)> fn)
        : source_(source), quiet_(quiet), fn_(std::move(fn)) {
        connection_ = source.changed().connect(
            [this](const T&) { timeout_.start(quiet_, [this] { fn_(source_.get()); }); });
    }
    ~Debounced() { connection_.disconnect(); }
    Debounced(const Debounced&) = delete;
    Debounced& operator=(const Debounced&) = delete;

private:
    Published<T>& source_;
    std::chrono::milliseconds quiet_;
    std::function<void(const T&)> fn_;
    published_detail::MainLoopTimeout timeout_;
    sigc::connection connection_;
};

// Calls fn at once for a change after a quiet interval, and at the end of the interval with the
// latest value when more changes came meanwhile.
template <class T> class Throttled {
public:
    Throttled(Published<T>& source, std::chrono::milliseconds interval, std::function<void(const T&)> fn)
        : source_(source), interval_(interval), fn_(std::move(fn)) {
        connection_ = source.changed().connect([this](const T&) { onChange(); });
    }
    ~Throttled() { connection_.disconnect(); }
    Throttled(const Throttled&) = delete;
    Throttled& operator=(const Throttled&) = delete;

private:
    void onChange() {
        if (timeout_.pending()) {
            trailing_ = true;
            return;
        }
        fn_(source_.get());
        openInterval();
    }
    void openInterval() {
        timeout_.start(interval_, [this] {
            if (!trailing_)
                return;
            trailing_ = false;
            fn_(source_.get());
            openInterval();
        });
    }

    Published<T>& source_;
    std::chrono::milliseconds interval_;
    std::function<void(const T&)> fn_;
    bool trailing_ = false;
    published_detail::MainLoopTimeout timeout_;
    sigc::connection connection_;
};

} // namespace kv::platform

#pragma once
// The application's in-process notification centre: code posts a named notification with an
// optional object, and observers of that name hear it on the main thread. A post made on the main
// thread reaches the observers before post returns; a post from another thread is handed to the main
// context. An observer is removed when its Observation goes, and is never called after that.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv::app {

struct Notification {
    std::string name;
    std::any object;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    // Keeps an observer registered while it lives.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&&) noexcept = default;
        Observation& operator=(Observation&&) noexcept;
        ~Observation();
        void reset();

        struct Entry;

    private:
        friend class NotificationCenter;
        explicit Observation(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::shared_ptr<Entry> entry_;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's default centre.
    static NotificationCenter& shared();

    [[nodiscard]] Observation addObserver(std::string name, Observer observer);
    void post(std::string name, std::any object = {});

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace kv::app

/*
 * Logs posted events in memory and renders them as text for tests to compare. The posting methods
 * build an InputEvent and hand it to record, which applies the failures a test has set up, updates
 * the pointer and the log, and then runs the test's hook. One mutex guards the log and the
 * settings.
 */
#include "platform/input/fake/FakeInputSink.h"

namespace kv::platform {

std::string toString(const InputEvent& event) {
    switch (event.kind) {
    case InputEvent::Kind::keyDown:
        return "down " + keysymName(event.keysym);
    case InputEvent::Kind::keyUp:
        return "up " + keysymName(event.keysym);
    case InputEvent::Kind::type:
        return "type " + keysymName(event.keysym);
    case InputEvent::Kind::buttonDown:
        return "press " + toString(event.button);
    case InputEvent::Kind::buttonUp:
        return "release " + toString(event.button);
    case InputEvent::Kind::motion:
        return "move " + toString(event.point);
    case InputEvent::Kind::wheel:
        return "wheel " + toString(event.direction);
    }
    return "?";
}

// Both refusals return before anything is stored, so a refused event is not logged, does not move
// the pointer and does not run the hook.
InputResult<> FakeInputSink::record(InputEvent event) {
    std::function<void(size_t)> hook;
    size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // Counts attempts, refused ones included, so it can run ahead of the log size. clearEvents
        // does not reset it.
        size_t index = attempts_++;
        if (failAt_ && failAt_->first == index)
            return inputFailure(failAt_->second, "injected");
        if (event.kind == InputEvent::Kind::type && untypable_.count(event.keysym))
            return inputFailure(InputError::cannotType, keysymName(event.keysym));
        if (event.kind == InputEvent::Kind::motion)
            pointer_ = event.point;
        events_.push_back(event);
        // Copied under the lock because the hook may replace itself through setOnEvent while this
        // copy is running.
        hook = onEvent_;
        // This is the log size, so after clearEvents the hook counts from 1 again.
        count = events_.size();
    }
    // The mutex is released by now. A hook that calls setPointer or events would otherwise lock it
    // a second time and hang.
    if (hook)
        hook(count);
    return {};
}

InputResult<> FakeInputSink::keyDown(Keysym keysym) {
    return record({InputEvent::Kind::keyDown, keysym});
}
InputResult<> FakeInputSink::keyUp(Keysym keysym) {
    return record({InputEvent::Kind::keyUp, keysym});
}
InputResult<> FakeInputSink::typeSymbol(Keysym keysym) {
    return record({InputEvent::Kind::type, keysym});
}
void FakeInputSink::endTyping() {
    std::lock_guard lock(mutex_);
    ++typingRunsEnded_;
}
InputResult<> FakeInputSink::buttonDown(MouseButton button) {
    // The 0 only fills the keysym field, which comes before the button.
    return record({InputEvent::Kind::buttonDown, 0, button});
}
InputResult<> FakeInputSink::buttonUp(MouseButton button) {
    return record({InputEvent::Kind::buttonUp, 0, button});
}
InputResult<> FakeInputSink::postMotion(Point point) {
    InputEvent event{InputEvent::Kind::motion};
    event.point = point;
    return record(event);
}
InputResult<> FakeInputSink::wheel(WheelDirection direction) {
    InputEvent event{InputEvent::Kind::wheel};
    event.direction = direction;
    return record(event);
}
InputResult<Point> FakeInputSink::pointerPosition() {
    std::lock_guard lock(mutex_);
    if (!pointerAvailable_)
        return inputFailure(InputError::pointerUnavailable);
    return pointer_;
}

std::vector<InputEvent> FakeInputSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}
std::vector<std::string> FakeInputSink::eventTexts() const {
    std::vector<std::string> texts;
    // events() takes the lock itself and returns a copy, so this method must not hold the mutex
    // when calling it.
    for (const auto& event : events())
        texts.push_back(toString(event));
    return texts;
}
void FakeInputSink::clearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
}
int FakeInputSink::typingRunsEnded() const {
    std::lock_guard lock(mutex_);
    return typingRunsEnded_;
}
// Changes only what pointerPosition returns. Nothing is logged and no hook runs, so a hook can
// call it without setting itself off again.
void FakeInputSink::setPointer(Point point) {
    std::lock_guard lock(mutex_);
    pointer_ = point;
}
void FakeInputSink::setPointerAvailable(bool available) {
    std::lock_guard lock(mutex_);
    pointerAvailable_ = available;
}
void FakeInputSink::setUntypable(std::set<Keysym> symbols) {
    std::lock_guard lock(mutex_);
    untypable_ = std::move(symbols);
}
void FakeInputSink::setOnEvent(std::function<void(size_t)> hook) {
    std::lock_guard lock(mutex_);
    onEvent_ = std::move(hook);
}
void FakeInputSink::failEvent(size_t index, InputError error) {
    std::lock_guard lock(mutex_);
    // Holds a single failure: a second call replaces the first. The index counts attempts since
    // the sink was created, not since this call.
    failAt_ = std::make_pair(index, error);
}

} // namespace kv::platform

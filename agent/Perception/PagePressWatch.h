#pragma once
// A watch on one press sent to a web page this program draws, opened just before the press
// (AgentEnvironment::watchPagePress): the page answers once, when it received the pointer's button
// going up, or when the watch's time ran out or the page went away without it. Where the press
// changes nothing an event or a pixel could show (a second press into a focused field), the page's
// answer is the only sign that the press arrived before the next step's input.
//
// A press the page's own script took over (it prevented the button's default action, as an editor a
// page builds on its first press does) may be handled a moment later: its arrival alone says nothing
// of what the page will show, and the page answers that apart.

#include <atomic>

namespace kv::agent {

class PagePressWatch {
public:
    enum class Answer : unsigned char { pending, received, takenByScript, notReceived };

    // Any thread; the first answer holds.
    void answer(Answer answer) {
        Answer expected = Answer::pending;
        answer_.compare_exchange_strong(expected, answer);
    }
    Answer answer() const { return answer_.load(); }

private:
    std::atomic<Answer> answer_{Answer::pending};
};

} // namespace kv::agent

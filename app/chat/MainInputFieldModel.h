#pragma once
// The task input field's behaviour apart from its widgets: the field's own text mirrored into the
// tab's query, Tab completion from the best-matching saved action, Send, replay, dictation and stop.
//
// Nothing here waits on another object: work that reaches another object (sending, starting and
// stopping dictation, posting "Cancel.") is handed to post and runs after the current handler, so
// the send path always sees the field already emptied. The one-second wait after dictation stops is
// a timer of timers. Main thread only.

#include "app/chat/ChatTab.h"
#include "app/chat/MainInputFieldState.h"
#include "app/services/voice/SpeechInput.h"
#include "app/ui/TimerSource.h"
#include "platform/core/Published.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kv::app {

// Sub-tabs beyond this many are not stopped by the stop button.
inline constexpr std::size_t stopWalkLimit = 1000;
inline constexpr std::chrono::milliseconds dictationStopDelay{1000};

struct MainInputFieldServices {
    // The best-matching saved action for the tab's query (read when a task runs, not when queued).
    platform::Published<std::optional<SavedAction>>& bestMatch;
    SpeechInput& speech;
    TimerSource& timers;
    // Runs a task on the main loop after the current handler.
    std::function<void(std::function<void()>)> post;
    // Makes the chat the window's active side view.
    std::function<void()> showChat;
    // The debug log ("best match message: ...").
    std::function<void(const std::string&)> log;
};

class MainInputFieldModel {
public:
    MainInputFieldModel(ChatTabPtr tab, MainInputFieldServices services);
    ~MainInputFieldModel();
    MainInputFieldModel(const MainInputFieldModel&) = delete;
    MainInputFieldModel& operator=(const MainInputFieldModel&) = delete;

    // The field's own text; every change is mirrored into the tab's query.
    platform::Published<std::string> query;
    platform::Published<bool> isRecording{false};
    // A dictation that failed while the user was recording: what to show beside the microphone.
    // The field keeps its text.
    platform::Published<std::string> dictationProblem{std::string(), platform::Announce::always};

    InputFieldLayout layout(bool testMode = false) const;
    std::optional<std::string> bestMatchTitle() const;

    enum class KeyResult { handled, notHandled };
    // Tab: appends the hint's completion.
    KeyResult complete();
    void send();
    void replay();
    void toggleDictation();
    void stop();

    // Stops one tab: "Cancel." into a running tab's conversation, the run flag cleared and its task
    // cancelled; then the same for up to stopWalkLimit sub-tabs, breadth first. Returns how many
    // sub-tabs were stopped.
    static std::size_t stopTree(const ChatTabPtr& tab,
                                const std::function<void(std::function<void()>)>& post);
    static DebugOutputItem cancelItem();

private:
    void mirror(const std::string& text);
    void onTranscript(const std::string& transcript);
    void onProblem(const std::string& problem);
    void stopRecording();

    ChatTabPtr tab_;
    MainInputFieldServices services_;
    TimerSource::TimerId dictationTimer_ = 0;
    sigc::connection queryConnection_;
    sigc::connection transcriptConnection_;
    sigc::connection problemConnection_;
};

} // namespace kv::app

#pragma once
// Stand-ins until the voice, speech and saved-action pieces land: each holds what the shell
// and the views read of it today, behind the name and the fields the composition root gives it.

#include "app/chat/SpeechRecognizer.h"
#include "platform/core/Published.h"

#include <functional>
#include <string>

namespace kv::app {

// Spoken replies on or off.
struct VoiceModel {
    platform::Published<bool> enabled{true};
};

// Speech input as the chat input uses it: dictation starts and stops without ever hearing
// anything, so the transcript stays as it is.
class SilentSpeechRecognizer final : public SpeechRecognizer {
public:
    void startTranscribing() override {}
    void stopTranscribing() override {}
};

// The signed-in user's saved actions.
class BookmarkManager {
public:
    // Loads the user's saved actions and calls done with whether that worked, on the main thread.
    using Load = std::function<void(const std::string& userId, std::function<void(bool ok)> done)>;
    explicit BookmarkManager(Load load = {}) : load_(std::move(load)) {}

    void loadBookmarks(const std::string& userId, std::function<void(bool ok)> done) {
        if (load_)
            load_(userId, std::move(done));
        else
            done(true);
    }

private:
    Load load_;
};

} // namespace kv::app

#pragma once
// What the message views reach beyond their item: the window's selected tab for links, spoken
// replies, the signed-in user, the user-default switches, the clipboard, the appearance and the
// timers of the 3-second resets. The program passes its own; tests pass fakes.
//
// SelectedTabLinks and VoiceOutput are the narrow faces the views need of the window's tab list
// and of the voice model with its shared speech player.

#include "app/ui/Appearance.h"
#include "app/ui/TimerSource.h"
#include "platform/core/Published.h"

#include <gtkmm/textbuffer.h>

#include <sigc++/signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {
class Settings;
}

namespace kv::app {

class SelectedTabLinks {
public:
    virtual ~SelectedTabLinks() = default;
    // Loads url in the window's selected tab (clearing the tab's pending load-finished callback) with
    // a request that gives up after requestTimeout. Only http and https URLs reach it.
    virtual void openInSelectedTab(const std::string& url, std::chrono::seconds requestTimeout) = 0;
};

class VoiceOutput {
public:
    virtual ~VoiceOutput() = default;
    // Spoken replies are switched on.
    platform::Published<bool> enabled{false};
    // Speaks text; returns at once with its playback, which goes on by itself.
    virtual std::uint64_t speak(const std::string& text) = 0;
    // Stops the shared speech player.
    virtual void stopPlayback() = 0;
    // A playback that speak returned has ended: played to its end, failed, stopped or replaced by the
    // next one. Told only after that speak has returned.
    sigc::signal<void(std::uint64_t)> playbackEnded;
};

// The request time-out of a link opened from a message.
inline constexpr std::chrono::seconds linkRequestTimeout{60};
// How long "Copied" and the copy checkmark stay.
inline constexpr std::chrono::seconds copiedStateDuration{3};

struct MessageViewServices {
    TimerSource& timers;
    AppearanceSource& appearance;
    SelectedTabLinks& links;
    VoiceOutput& voice;
    // The signed-in user's e-mail address; none while nobody is signed in.
    std::function<std::optional<std::string>()> signedInEmail;
    std::vector<std::string> internalUserEmails;
    // The user defaults ("enableKnowledgeFeedback", "showCodePlan"); none reads every switch as off.
    platform::Settings* settings = nullptr;
    // Puts text on the clipboard; none uses the desktop's clipboard.
    std::function<void(const std::string&)> writeClipboard;
    // Colours a code block (the chat's code highlighter); none leaves code plain.
    std::function<void(Gtk::TextBuffer&, const std::string& language, Appearance)> highlight;

    bool isInternalUser() const;
    bool flag(const char* key) const;
    void copyToClipboard(const std::string& text) const;
};

} // namespace kv::app

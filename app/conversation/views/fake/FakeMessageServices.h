#pragma once
// Fakes of what the message views reach: a selected tab that records the links it was asked to open,
// a voice that records what it spoke, a clipboard that keeps its text, and timers a test moves by
// hand. `services` wires them together.

#include "app/conversation/views/MessageViewServices.h"
#include "app/ui/fake/FakeAppearance.h"
#include "app/ui/fake/ManualTimers.h"

#include <string>
#include <utility>
#include <vector>

namespace kv::app {

class RecordingTabLinks final : public SelectedTabLinks {
public:
    void openInSelectedTab(const std::string& url, std::chrono::seconds requestTimeout) override {
        opened.emplace_back(url, requestTimeout);
    }
    std::vector<std::pair<std::string, std::chrono::seconds>> opened;
};

class RecordingVoice final : public VoiceOutput {
public:
    std::uint64_t speak(const std::string& text) override {
        spoken.push_back(text);
        return spoken.size();
    }
    void stopPlayback() override { ++stops; }
    std::vector<std::string> spoken;
    int stops = 0;
};

struct FakeMessageServices {
    ManualTimers timers;
    FakeAppearance appearance;
    RecordingTabLinks links;
    RecordingVoice voice;
    std::optional<std::string> email;
    std::string clipboard;
    MessageViewServices services{
        .timers = timers,
        .appearance = appearance,
        .links = links,
        .voice = voice,
        .signedInEmail = [this] { return email; },
        .internalUserEmails = {"staff@team.example"},
        .writeClipboard = [this](const std::string& text) { clipboard = text; },
    };
};

} // namespace kv::app

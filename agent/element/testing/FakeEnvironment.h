#pragma once
// The unit tests' agent environment: a fake input sink, clock, clipboard, screen, recogniser,
// platform workspace and keyboard layout (with the element layer's workspace over the fake desktop
// and screen), with a run's cancellation flag of its own (as the agent hands the program's
// environment its isCancelling). A test adds what it needs to `environment` (a fake accessibility
// tree, a workspace, grounding) and passes it to the code under test; WithDevices::no leaves the
// devices (and the fake clock) out, for tests of code that must cope without them.

#include "agent/Core/AgentEnvironment.h"
#include "agent/element/PlatformWorkspace.h"
#include "platform/clipboard/fake/FakeClipboard.h"
#include "platform/core/fake/FakeClock.h"
#include "platform/input/fake/FakeInputSink.h"
#include "platform/ocr/fake/FakeTextRecognizer.h"
#include "platform/screen/fake/FakeScreenCapture.h"
#include "platform/workspace/fake/FakeWorkspace.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace kv::agent::testing {

enum class WithDevices { yes, no };

struct FakeEnvironment {
    std::shared_ptr<platform::FakeInputSink> input = std::make_shared<platform::FakeInputSink>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
    std::shared_ptr<platform::FakeScreenCapture> screen = std::make_shared<platform::FakeScreenCapture>();
    std::shared_ptr<platform::FakeTextRecognizer> recognizer =
        std::make_shared<platform::FakeTextRecognizer>();
    std::shared_ptr<platform::FakeWorkspace> desktop = std::make_shared<platform::FakeWorkspace>();
    std::shared_ptr<platform::FixedKeyboardLayout> layout =
        std::make_shared<platform::FixedKeyboardLayout>("us");
    // The run's cancellation the environment carries (with the devices); a test raises it as the
    // user's takeover would.
    platform::CancellationFlag cancellation;
    // The environment under test; tests change its slots in place.
    std::shared_ptr<AgentEnvironment> environment = std::make_shared<AgentEnvironment>();

    explicit FakeEnvironment(WithDevices devices = WithDevices::yes) {
        // The system clock without the devices (as before any fake was installed).
        environment->clock =
            devices == WithDevices::yes
                ? std::shared_ptr<platform::Clock>(clock)
                : std::shared_ptr<platform::Clock>(&platform::systemClock(), [](platform::Clock*) {});
        if (devices == WithDevices::yes) {
            environment->input = input;
            environment->clipboard = clipboard;
            environment->screen = screen;
            environment->textRecognizer = recognizer;
            environment->desktop = desktop;
            environment->keyboardLayout = layout;
            environment->cancellation = &cancellation;
            environment->workspace = std::make_shared<PlatformWorkspace>(desktop, screen);
        }
    }
    FakeEnvironment(const FakeEnvironment&) = delete;
    FakeEnvironment& operator=(const FakeEnvironment&) = delete;

    AgentEnvironment* operator->() const { return environment.get(); }
    AgentEnvironment& operator*() const { return *environment; }

    std::vector<std::chrono::milliseconds> sleepsMs() const {
        std::vector<std::chrono::milliseconds> result;
        for (auto d : clock->sleeps())
            result.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
        return result;
    }
};

} // namespace kv::agent::testing

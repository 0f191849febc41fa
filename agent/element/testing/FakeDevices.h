/*
 * Swaps fakes into the process-wide device services on construction and resets those services on
 * destruction. A test keeps one instance alive while the code under test runs, and sets up or
 * inspects the fakes through the public members. Because the services are global, two live
 * instances would overwrite each other, and the first destroyed would remove the devices for both.
 */
#pragma once
// Unit-test devices: a fake input sink, clock, clipboard, screen, recogniser, workspace and layout
// installed as the process-wide devices for the life of the object, with the shared agent's
// cancellation cleared before and after.

#include "agent/ActionSpace/Agent.h"
#include "agent/element/DeviceServices.h"
#include "platform/clipboard/fake/FakeClipboard.h"
#include "platform/core/fake/FakeClock.h"
#include "platform/input/fake/FakeInputSink.h"
#include "platform/ocr/fake/FakeTextRecognizer.h"
#include "platform/screen/fake/FakeScreenCapture.h"
#include "platform/workspace/fake/FakeWorkspace.h"

#include <memory>

namespace kv::agent::testing {

struct FakeDevices {
    std::shared_ptr<platform::FakeInputSink> input = std::make_shared<platform::FakeInputSink>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
    std::shared_ptr<platform::FakeScreenCapture> screen = std::make_shared<platform::FakeScreenCapture>();
    std::shared_ptr<platform::FakeTextRecognizer> recognizer =
        std::make_shared<platform::FakeTextRecognizer>();
    std::shared_ptr<platform::FakeWorkspace> desktop = std::make_shared<platform::FakeWorkspace>();
    std::shared_ptr<platform::FixedKeyboardLayout> layout =
        std::make_shared<platform::FixedKeyboardLayout>("us");

    FakeDevices() {
        sharedAgent().isCancelling = false;
        DeviceServices services;
        services.input = input;
        services.clock = clock;
        services.clipboard = clipboard;
        services.screen = screen;
        services.textRecognizer = recognizer;
        services.desktop = desktop;
        services.keyboardLayout = layout;
        // Points at the shared agent's own flag, so a cancellation raised on the agent mid-test is
        // visible through the services.
        services.cancellation = &sharedAgent().isCancelling;
        installDevices(services);
    }
    ~FakeDevices() {
        sharedAgent().isCancelling = false;
        setDevices({});
        // Null puts a new StaticWorkspace in place, so no later test sees this one's workspace.
        setWorkspace(nullptr);
    }
    // A copy's destructor would reset the global devices while the original was still in use.
    FakeDevices(const FakeDevices&) = delete;
    FakeDevices& operator=(const FakeDevices&) = delete;

    // The recorded sleeps in call order; duration_cast truncates, so one shorter than a
    // millisecond appears as 0.
    std::vector<std::chrono::milliseconds> sleepsMs() const {
        std::vector<std::chrono::milliseconds> result;
        for (auto d : clock->sleeps())
            result.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
        return result;
    }
};

} // namespace kv::agent::testing

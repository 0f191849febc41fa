#pragma once
// For desktop tests of the agent library: the GTK 3 fixture started and brought to the front, with
// the Linux services (accessibility, devices, workspace, grounding) installed.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Services/LinuxEnvironment.h"
#include "agent/element/DesktopApplications.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace kv::agent::testing {

// The run's cancellation of a test program without an agent, as an agent hands its isCancelling
// to the environment it acts in (a test program that makes the shared agent over this environment
// gets the agent's flag in its place).
inline platform::CancellationFlag& desktopTestCancellation() {
    static platform::CancellationFlag flag;
    return flag;
}

// The Linux environment, built on the first call and kept for the rest of the test program.
inline const LinuxEnvironment& linuxEnvironmentForTest() {
    static const LinuxEnvironment made = [] {
        LinuxEnvironment built = makeLinuxEnvironment();
        built.environment->cancellation = &desktopTestCancellation();
        return built;
    }();
    return made;
}

// The Linux environment the desktop tests act in.
inline const AgentEnvironment& linuxTestEnvironment() {
    return *linuxEnvironmentForTest().environment;
}

// The cancellation the Linux environment carries: the test program's own, or the shared
// agent's once that agent acts in the environment.
inline platform::CancellationFlag& runCancellationForTest() {
    return *linuxEnvironmentForTest().environment->cancellation;
}

// Whether the Linux environment and the fixture are there; a failure is reported to the running test.
inline bool linuxEnvironmentReadyForTest() {
    if (!std::filesystem::exists(kv::test::fixtureProgram(kv::test::FixtureApp::gtk3))) {
        ADD_FAILURE() << "fixture gtk3 not built";
        return false;
    }
    if (!linuxEnvironmentForTest().complete()) {
        ADD_FAILURE() << "the Linux environment is incomplete";
        return false;
    }
    return true;
}

// Starts the fixture (the GTK 3 one unless another is named) and waits until its main window (not
// its overlay) is the front application's focused window. Null, with the failure reported, when that
// does not happen.
inline std::unique_ptr<kv::test::FixtureProcess>
startFixtureInFront(unsigned long& window, kv::test::FixtureApp app = kv::test::FixtureApp::gtk3) {
    auto fixture = kv::test::FixtureProcess::startFixture(app);
    window = fixture->waitForWindow(kv::fixture::texts::windowTitle);
    auto desktop = linuxTestEnvironment().desktop;
    if (window == 0 || !desktop) {
        ADD_FAILURE() << "the fixture's window or the desktop is missing";
        return nullptr;
    }
    const bool inFront = kv::test::eventually([&] {
        (void)desktop->activateWindow(window);
        auto front = workspace(linuxTestEnvironment())->frontmostApplication();
        auto focused = Kevolax::getFrontmostAppWindow(linuxTestEnvironment());
        return front && front->pid == fixture->pid() && focused &&
               focused->title() == kv::fixture::texts::windowTitle;
    });
    if (!inFront) {
        ADD_FAILURE() << "the fixture never became the front application";
        return nullptr;
    }
    return fixture;
}

} // namespace kv::agent::testing

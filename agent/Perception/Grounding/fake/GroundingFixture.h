#pragma once
// A unit-test desktop for grounding: a fake environment with the fake accessibility tree of
// tests/golden/grounding, its application in front, fake grounding devices, the fake clock and text
// recognizer and element grounding.

#include "agent/Perception/Grounding/ElementGroundingServices.h"
#include "agent/Perception/Grounding/fake/FakeGroundingDevices.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kv::agent {

class GroundingFixture {
public:
    explicit GroundingFixture(const std::string& treeFile = "grounding-tree.json") {
        auto made = platform::FakeAccessibilityBackend::fromFile(
            (kv::test::sourceDir() / "tests/golden/grounding" / treeFile).string());
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<platform::FakeAccessibilityBackend>(std::move(*made));
        environment->accessibility = fake;
        auto ws = std::make_shared<StaticDesktopApplications>();
        RunningApplication app{100, std::string("Fixture"), std::string("kv-fixture"), false};
        ws->front = app;
        ws->running = {app};
        ws->screenFrame = std::array<double, 4>{0, 0, 1280, 800};
        staticWorkspace = ws;
        environment->workspace = ws;
        devices = std::make_shared<FakeGroundingDevices>();
        environment->groundingDevices = devices;
        environment->clock = environment.clock;
        environment->textRecognizer = environment.recognizer;
        addElementGrounding(*environment.environment);
    }
    GroundingFixture(const GroundingFixture&) = delete;
    GroundingFixture& operator=(const GroundingFixture&) = delete;

    // An element of the fixture's environment (its grounding services describe it).
    UIElement at(const std::string& id) const { return UIElement(environment.environment, fake->node(id)); }
    std::string idOf(const UIElement& e) const { return fake->idOf(e.node()); }
    std::vector<std::string> idsOf(const std::vector<UIElement>& elements) const {
        std::vector<std::string> ids;
        for (const auto& e : elements)
            ids.push_back(idOf(e));
        return ids;
    }

    testing::FakeEnvironment environment{testing::WithDevices::no};
    std::shared_ptr<platform::FakeAccessibilityBackend> fake;
    std::shared_ptr<StaticDesktopApplications> staticWorkspace;
    std::shared_ptr<FakeGroundingDevices> devices;
};

} // namespace kv::agent

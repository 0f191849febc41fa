/*
 * Answers the verifier's questions from two sources, a live browser tab and the conversation that
 * recorded its steps. The class is private to the anonymous namespace, so callers reach it through
 * tabEvidence and see the CriticEvidence interface. Each reading checks its own source first, so a
 * null tab still leaves the previous image readable, and a null conversation leaves the tab's
 * readings.
 */
#include "app/agents/verifier/CriticEvidence.h"

#include "app/agents/sensors/TextSensor.h"
#include "app/browser/BrowserTab.h"
#include "app/conversation/ActionManager.h"
#include "platform/core/MainActor.h"

namespace kv::app {

namespace {

class TabEvidence final : public CriticEvidence {
public:
    TabEvidence(std::shared_ptr<BrowserTab> tab, std::shared_ptr<ActionManager> conversation)
        : tab_(std::move(tab)), conversation_(std::move(conversation)) {}

    TreeReading readTree() override {
        if (!tab_)
            return {};
        auto reading = sensors::TextSensor(tab_).getATreeAndMapping();
        return TreeReading{std::move(reading.atree), std::move(reading.focusedElement)};
    }

    std::optional<platform::Image> previousStateImage() override {
        if (!conversation_)
            return std::nullopt;
        const auto steps = conversation_->trajectory();
        // back() on an empty container is undefined, so a conversation without steps leaves here.
        if (steps.empty())
            return std::nullopt;
        return steps.back().image;
    }

    std::optional<platform::Image> captureCurrentState(WithCursor withCursor) override {
        if (!tab_)
            return std::nullopt;
        VisionSensor sensor(tab_, VisionSensor::defaultImageMaxLength, VisionServices{});
        return sensor.captureWebViewWindow(withCursor);
    }

    std::string pageURL() override {
        if (!tab_)
            return {};
        // The lambda holds its own reference, so the tab lives as long as the closure does.
        auto tab = tab_;
        return platform::MainActor::run([tab] { return tab->url.get().value_or(std::string()); });
    }

private:
    std::shared_ptr<BrowserTab> tab_;
    std::shared_ptr<ActionManager> conversation_;
};

} // namespace

std::shared_ptr<CriticEvidence> tabEvidence(std::shared_ptr<BrowserTab> tab,
                                            std::shared_ptr<ActionManager> conversation) {
    return std::make_shared<TabEvidence>(std::move(tab), std::move(conversation));
}

} // namespace kv::app

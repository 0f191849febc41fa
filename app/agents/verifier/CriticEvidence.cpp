#include "app/agents/verifier/CriticEvidence.h"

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
        // The focused element's XML comes with the page sensors' tree reading; stand-in until the
        // page sensors land: the tree text alone.
        auto tree = tab_->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::off);
        return TreeReading{tree.value_or(std::string()), {}};
    }

    std::optional<platform::Image> previousStateImage() override {
        if (!conversation_)
            return std::nullopt;
        const auto steps = conversation_->trajectory();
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

// The system-1 agent's view of a real browser tab.

#include "app/agents/sensors/TextSensor.h"
#include "app/agents/system1/System1Report.h"
#include "app/browser/BrowserTab.h"
#include "app/control/perception/VisionSensor.h"
#include "platform/core/MainActor.h"

namespace kv::app {

namespace {

// Shares ownership of the tab, so the tab stays alive as long as this view does.
class BrowserSystem1Tab final : public System1Tab {
public:
    explicit BrowserSystem1Tab(std::shared_ptr<BrowserTab> tab) : tab_(std::move(tab)) {}

    std::optional<platform::Image> screenshot() override {
        VisionSensor sensor(tab_, VisionSensor::defaultImageMaxLength, VisionServices{});
        return sensor.captureWebViewWindow(WithCursor::no);
    }

    System1EndState endState() override {
        // The text reading is taken before the hop to the main actor, so the title and focus flag
        // are from a slightly later moment.
        auto reading = sensors::TextSensor(tab_).getATreeAndMapping();
        // The lambda gets its own shared pointer instead of capturing this.
        auto tab = tab_;
        // Both values are read in one call on the main actor, so they belong together.
        auto [title, queryFocused] = platform::MainActor::run([tab] {
            return std::pair{tab->pageTitle.get(), tab->isQueryFieldFocused.get()};
        });
        System1EndState state;
        state.url = std::move(reading.url);
        state.atree = std::move(reading.atree);
        state.pageTitle = std::move(title);
        // While the query field has the focus, focusedElement stays empty.
        if (!queryFocused)
            state.focusedElement = std::move(reading.focusedElement);
        return state;
    }

    bool externalChannel() const override {
        auto tab = tab_;
        return platform::MainActor::run([tab] { return tab->apiRequest; });
    }

private:
    std::shared_ptr<BrowserTab> tab_;
};

} // namespace

std::shared_ptr<System1Tab> browserSystem1Tab(std::shared_ptr<BrowserTab> tab) {
    return std::make_shared<BrowserSystem1Tab>(std::move(tab));
}

} // namespace kv::app

/*
 * Collects what a panel test needs from the services, makes sensors and controllers from it, and
 * brings finished pictures back to the panel. A test takes a PanelTarget first, calls
 * accessibilityReady on a worker, and then builds its sensor or controllers, which use the
 * environment that call may have refreshed. decodePictureData turns encoded bytes into an RGBA
 * image, and presentOnPanel posts the result to the panel's state.
 */
#include "app/devtools/testing/PanelSensors.h"

#include "agent/Core/AgentEnvironment.h"
#include "app/browser/Browser.h"
#include "app/browser/BrowserEnvironment.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/conversation/ConversationControllerHooks.h"
#include "app/services/Logger.h"
#include "platform/core/GObjectPtr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace kv::app {

PanelTarget panelTarget(TestingViewState& state, const TestingServices& services) {
    PanelTarget target;
    target.panel = state.weak();
    target.tab = services.tab;
    target.browser = services.browser;
    if (services.browser)
        target.environment = services.browser->environment().agentEnvironment;
    target.openAgentDesktop = services.openAgentDesktop;
    target.conversationOf = services.conversationOf;
    return target;
}

// Without an openAgentDesktop callback the opening step is skipped. True does not promise an
// environment, which is why panelControllers checks for one itself.
bool PanelTarget::accessibilityReady() const {
    if (openAgentDesktop && !openAgentDesktop()) {
        Logger::error("the agents' desktop could not be opened: accessibility is not available");
        return false;
    }
    // The window is locked and read inside the main-thread call. A closed window or a missing
    // environment gives null, and then the environment taken earlier stays in place.
    if (auto opened = platform::MainActor::run([window = browser] {
            auto live = window.lock();
            return live ? live->environment().agentEnvironment : nullptr;
        }))
        environment = std::move(opened);
    return true;
}

VisionSensor panelVisionSensor(const PanelTarget& target, const BrowserTabPtr& tab) {
    VisionServices vision;
    // The recognizer is passed as a raw pointer, so the environment that owns it has to stay held
    // while the sensor is in use.
    if (target.environment)
        vision.recognizer = target.environment->textRecognizer.get();
    return VisionSensor(tab, panelImageMaxLength, std::move(vision));
}

std::optional<TabControllers> panelControllers(const PanelTarget& target, const BrowserTabPtr& tab) {
    if (!target.environment) {
        Logger::error("no agent environment: the tab's controllers cannot be made");
        return std::nullopt;
    }
    // Null when there is no tab or no lookup callback; the hooks are then made from a null
    // conversation.
    const auto conversation = tab && target.conversationOf ? target.conversationOf(*tab) : nullptr;
    return makeTabControllers(std::make_shared<BrowserTabControl>(tab), target.environment,
                              ControlMode::background, controllerHooks(conversation));
}

std::optional<platform::Image> decodePictureData(const std::vector<uint8_t>& data) {
    if (data.empty())
        return std::nullopt;
    platform::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    const bool read = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), nullptr);
    // Closed even after a failed write, because a GdkPixbufLoader must be closed before its last
    // reference goes. Closing also finishes the parse, so truncated data can fail here.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* loaded = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!loaded)
        return std::nullopt;
    // The loader only lends its pixbuf, so it gets an extra reference here, while add_alpha
    // returns a new one. Either way the pointer owns exactly one reference and the pixels have
    // four channels.
    platform::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_get_has_alpha(loaded)
                                               ? GDK_PIXBUF(g_object_ref(loaded))
                                               : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0));
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8)
        return std::nullopt;
    const int width = gdk_pixbuf_get_width(pixbuf.get());
    const int height = gdk_pixbuf_get_height(pixbuf.get());
    const std::size_t stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    std::vector<uint8_t> rgba(std::size_t(width) * height * 4);
    // Rows are copied one by one because the stride may include padding. At width 7 a row is 28
    // bytes, so row 1 lands at offset 28 whatever the stride.
    for (int y = 0; y < height; ++y)
        std::copy_n(pixels + y * stride, std::size_t(width) * 4, rgba.begin() + std::size_t(y) * width * 4);
    auto image = platform::Image::fromRgba(width, height, std::move(rgba));
    if (image.isEmpty())
        return std::nullopt;
    return image;
}

// No image is posted as a null pointer. The shared pointer lets the callback be copied without
// copying the pixels.
void presentOnPanel(std::weak_ptr<TestingViewState> panel, std::optional<platform::Image> image) {
    std::shared_ptr<const platform::Image> shown;
    if (image)
        shown = std::make_shared<const platform::Image>(std::move(*image));
    postToPanel(std::move(panel), [shown](TestingViewState& state) { state.presentImage(shown); });
}

} // namespace kv::app

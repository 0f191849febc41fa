#include "app/control/perception/InteractiveElementBoxes.h"

#include "app/browser/BrowserTab.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/services/Logger.h"
#include "llm/decode/ReplyJson.h"
#include "platform/core/MainActor.h"

#include <algorithm>

namespace kv::app {

namespace {

using ScriptReply = std::expected<std::string, std::string>;

std::optional<platform::Rect> frameFrom(const std::string& text) {
    const auto parsed = llm::decode::parseReply(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const nlohmann::json& frame = *parsed;
    double values[4];
    const char* names[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const auto found = frame.find(names[i]);
        if (found == frame.end() || !found->is_number())
            return std::nullopt;
        values[i] = found->get<double>();
    }
    return platform::Rect(values[0], values[1], values[2], values[3]);
}

} // namespace

std::optional<BrowserBoundingBox> parseInteractiveElementBox(const nlohmann::json& entry) {
    const auto fail = [&]() -> std::optional<BrowserBoundingBox> {
        Logger::error("unable to extract bbox", entry.dump());
        return std::nullopt;
    };
    if (!entry.is_object())
        return fail();
    const auto selector = entry.find("selector");
    const auto frameText = entry.find("frame");
    if (selector == entry.end() || !selector->is_string() || frameText == entry.end() ||
        !frameText->is_string())
        return fail();
    const auto frame = frameFrom(frameText->get<std::string>());
    if (!frame)
        return fail();
    const auto description = entry.find("description");
    std::string text = description != entry.end() && description->is_string()
                           ? description->get<std::string>()
                           : "HTML element";
    return BrowserBoundingBox(ElementType::HTML, *frame, std::move(text), BoxColor::greenColor(),
                              std::nullopt, {selector->get<std::string>()});
}

std::vector<BrowserBoundingBox> interactiveElementBoxesFromReply(const ScriptReply& reply) {
    std::vector<BrowserBoundingBox> boxes;
    if (!reply) {
        Logger::error("Error executing JavaScript:", reply.error());
        return boxes;
    }
    const auto entries = llm::decode::parseReply(*reply);
    if (!entries) {
        Logger::error("Unexpected result format:", entries.error());
        return boxes;
    }
    const bool listOfObjects =
        entries->is_array() &&
        std::all_of(entries->begin(), entries->end(), [](const auto& e) { return e.is_object(); });
    if (!listOfObjects) {
        Logger::error("Unexpected result format:", *reply);
        return boxes;
    }
    for (const auto& entry : *entries)
        if (auto box = parseInteractiveElementBox(entry))
            boxes.push_back(std::move(*box));
    Logger::info("Found", boxes.size(), "interactive elements");
    return boxes;
}

std::vector<BrowserBoundingBox> findInteractiveElementBoxes(const std::shared_ptr<BrowserTab>& tab,
                                                            std::chrono::milliseconds wait) {
    if (!tab)
        return {};
    if (platform::MainActor::isMainThread()) {
        Logger::error("findInteractiveElementBoxes waits for the main thread: not called on it");
        return {};
    }
    std::weak_ptr<BrowserTab> weak = tab;
    auto reply = awaitOnMainActor<ScriptReply>(
        [weak](std::function<void(ScriptReply)> done) {
            auto held = weak.lock();
            if (!held) {
                done(std::unexpected(std::string("the tab is gone")));
                return;
            }
            held->webView().evaluateJavaScript(std::string(findInteractiveElementsScript), std::move(done));
        },
        wait);
    if (!reply) {
        Logger::error("Error executing JavaScript: the page did not answer in time");
        return {};
    }
    auto boxes = interactiveElementBoxesFromReply(*reply);
    Logger::debug("HTMLBoundingBoxes:", boxes.size());
    return boxes;
}

} // namespace kv::app

/*
 * Supplies the default bodies of a controller's operations, so that a subclass overrides just
 * those it can carry out. The defaults that return an outcome ignore their arguments and hand
 * their own name to notOffered, which builds the refusal.
 */
#include "app/control/BaseController.h"

#include "app/browser/BrowserTab.h"

namespace kv::app {

// The local shared pointer holds the tab only for this call; the raw pointer returned does not
// prolong the tab's life.
TabConversation* BaseController::actionManager() const {
    auto tab = browserTab();
    return tab ? &tab->actionManager() : nullptr;
}

agent::OutcomePtr BaseController::notOffered(const std::string& operation) {
    return agent::OutcomeV2::make(agent::OutcomeType::missingPrimitive,
                                  {operation + " is not offered by this controller"});
}

agent::OutcomePtr BaseController::getPageContent() {
    return notOffered("getPageContent");
}
agent::OutcomePtr BaseController::pageContent() {
    return notOffered("pageContent");
}
// The return type is a plain value, so the refusal is an empty value without any message.
agent::Value BaseController::pageContentUsingUIElement(const agent::Value&) {
    return {};
}
agent::OutcomePtr BaseController::click(const agent::Value&) {
    return notOffered("click");
}
agent::OutcomePtr BaseController::clickSelector(const std::string&) {
    return notOffered("clickSelector");
}
agent::OutcomePtr BaseController::clickBoundingBox(const BrowserBoundingBox&) {
    return notOffered("clickBoundingBox");
}
agent::OutcomePtr BaseController::type(const agent::Value&) {
    return notOffered("type");
}
agent::OutcomePtr BaseController::press(const agent::Value&) {
    return notOffered("press");
}
agent::OutcomePtr BaseController::setSlider(const agent::Value&) {
    return notOffered("setSlider");
}
agent::OutcomePtr BaseController::scroll(const agent::Value&) {
    return notOffered("scroll");
}
agent::OutcomePtr BaseController::movePointerTo(double, double) {
    return notOffered("movePointerTo");
}

} // namespace kv::app

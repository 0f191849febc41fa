#pragma once
// What the controllers of a tab share: the dispatcher, the accessibility controller, the
// page-script controller and the synthetic-input controller. Each offers part of the eleven
// operations below and keeps the default body of the rest, which reports a missing primitive.
//
// The operations block their thread (they wait for the main thread and for the page), so they are
// never called on the main thread.

#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"
#include "app/control/BrowserBoundingBox.h"

#include <memory>
#include <string>

namespace kv::app {

class BrowserTab;
class TabConversation;

class BaseController {
public:
    virtual ~BaseController() = default;

    // The tab acted on; absent once it is gone or before one is given.
    virtual std::shared_ptr<BrowserTab> browserTab() const = 0;
    // The tab's conversation; by default the conversation of browserTab().
    virtual TabConversation* actionManager() const;

    // The page's content as text (the dispatcher picks the richer of its controllers' readings).
    virtual agent::OutcomePtr getPageContent();
    // The page's visible text, read through page script.
    virtual agent::OutcomePtr pageContent();
    // The page's content read from its accessibility tree in the given format; nil when unread.
    virtual agent::Value pageContentUsingUIElement(const agent::Value& format);
    // target: a set-of-marks number, a BrowserBoundingBox (toValue), an element or a description.
    virtual agent::OutcomePtr click(const agent::Value& target);
    virtual agent::OutcomePtr clickSelector(const std::string& selector);
    virtual agent::OutcomePtr clickBoundingBox(const BrowserBoundingBox& box);
    virtual agent::OutcomePtr type(const agent::Value& input);
    // keys: a key-combination text such as "cmd+a".
    virtual agent::OutcomePtr press(const agent::Value& keys);
    // arguments: a dictionary with "id" or "concept" and the value settings.
    virtual agent::OutcomePtr setSlider(const agent::Value& arguments);
    // arguments: a dictionary with "deltaX" and "deltaY".
    virtual agent::OutcomePtr scroll(const agent::Value& arguments);
    // Moves the pointer to a point in screen coordinates.
    virtual agent::OutcomePtr movePointerTo(double x, double y);

protected:
    // The outcome of an operation this controller does not offer: missingPrimitive with the
    // message "<operation> is not offered by this controller".
    static agent::OutcomePtr notOffered(const std::string& operation);
};

} // namespace kv::app

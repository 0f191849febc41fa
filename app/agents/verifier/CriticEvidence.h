#pragma once
// What the verifier reads of the tab whose work it judges: the tree text and focused element, the
// screenshot the conversation recorded last, a fresh capture, and the page address. The real one
// reads a browser tab (tabEvidence); tests give a fake.

#include "app/control/perception/VisionSensor.h"
#include "platform/core/Image.h"

#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class ActionManager;
class BrowserTab;

class CriticEvidence {
public:
    virtual ~CriticEvidence() = default;

    struct TreeReading {
        std::string tree;
        std::string focusedElementXML;
    };
    // Worker thread.
    virtual TreeReading readTree() = 0;
    // The image of the last step of the tab's conversation trajectory; absent when the trajectory is
    // empty or its last step has none.
    virtual std::optional<platform::Image> previousStateImage() = 0;
    // The tab as it is now (with the pointer drawn when asked); absent when it cannot be taken.
    virtual std::optional<platform::Image> captureCurrentState(WithCursor withCursor) = 0;
    // The absolute address of the tab's page; empty without tab or address.
    virtual std::string pageURL() = 0;
};

// Reads a browser tab and its conversation; a null tab gives empty readings and no current image, a
// null conversation no previous image.
std::shared_ptr<CriticEvidence> tabEvidence(std::shared_ptr<BrowserTab> tab,
                                            std::shared_ptr<ActionManager> conversation);

} // namespace kv::app

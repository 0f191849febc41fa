#pragma once
// The text view of a browser tab for the agents: the page's accessibility tree as HTML-like text,
// the numbered element boxes the text refers to, the focused element's tag text and the page address.
//
// The walk starts at the parent of the tab's web-view element, so the text includes that element,
// and is made once more when it numbers nothing (the page may still be building its tree). Each
// reading has its own numbering from 0; a sensor holds only its tab and may serve several tasks at
// once. Readings block on accessibility reads: a worker's call, never the main thread's.
//
// The conversation layer has a page reader of the same name over its own tab interface; this one
// lives in its own namespace so the two never meet in one program under one name.

#include "app/control/AccessibilityTreeText.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kv::app {
class BrowserTab;
}

namespace kv::app::sensors {

struct TextSensorReading {
    std::string atree;          // empty when no tree could be read
    BoxMap mapping;             // the numbered boxes of the interactive elements in atree
    std::string focusedElement; // empty when nothing has the focus
    std::string url;            // the web view's address; empty without one
};

class TextSensor {
public:
    explicit TextSensor(std::shared_ptr<BrowserTab> tab = nullptr) : tab_(std::move(tab)) {}

    std::shared_ptr<BrowserTab> tab() const;
    void setTab(std::shared_ptr<BrowserTab> tab);

    // Never fails: what could not be read is empty.
    TextSensorReading getATreeAndMapping() const;

    // The reading of a page's tree below its web view's element, without the address (what
    // getATreeAndMapping does before it asks the web view for the address).
    static TextSensorReading readTree(const std::function<std::optional<agent::UIElement>()>& webViewElement);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<BrowserTab> tab_;
};

} // namespace kv::app::sensors

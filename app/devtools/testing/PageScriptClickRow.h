#pragma once
// The page-script click row: a CSS selector clicked through the tab's page-script controller ("Run",
// only logged), "CP" (the page's interactive elements with their selectors, printed) and "CP2" (the
// boxes of the interactive elements over the page's screenshot, in the image popover).

#include "app/devtools/testing/TestingRow.h"

namespace kv::app {

class PageScriptClickRow : public TestingRow {
public:
    PageScriptClickRow(TestingViewState& state, TestingServices& services);

private:
    void runJSClickTest();
    void printInteractiveElements();
    void showInteractiveElementBoxes();
};

} // namespace kv::app

#pragma once
// The page probes of the testing panel's general and script rows, each the body of one task: the
// page-sensor dumps of "Count html/atree", the HTML-versus-accessibility comparison of "Special
// Action", the element list of "Print HTML element id, class, aria labels, coordinates", and the
// two "Inspect Webview" probes. They print to the stream they are given and log what fails.
//
// Worker threads only: each blocks while the main thread reads the tab.
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kv::app {

class Browser;
class BrowserTab;

// Task A of "Count html/atree": the content extractor's visible text and the parser's document text.
void printPageTexts(const std::shared_ptr<BrowserTab>& tab, std::ostream& out);
// Task B: the flat tree, the numbered tree with its mapping, the tab's tree text and its text
// without advertisement areas. Prints nothing when the tab has no page element.
void printAccessibilityTexts(const std::shared_ptr<BrowserTab>& tab, std::ostream& out);

// "Special Action": the counts of HTML and accessibility elements, then every element the page
// script can place on screen.
void compareHTMLWithAccessibility(const std::shared_ptr<BrowserTab>& tab, std::ostream& out);

// Row 4: "Number of elements: N" and one line per element to the debug log.
void logSimpleElements(const std::shared_ptr<BrowserTab>& tab);

// The background probe waits at most this long for its tab to load, then reports what it has.
inline constexpr std::chrono::seconds backgroundLoadLimit{30};

// Polls isLoading once a second until it reads false, the limit is reached or the token is
// cancelled; true when loading ended.
bool waitWhileLoading(const std::function<bool()>& isLoading, platform::Clock& clock,
                      std::chrono::seconds limit, const platform::CancellationToken& token = {});

// "visible: …" and "visible Parent: …" for the browser's selected tab.
std::vector<std::string> inspectVisibleTab(const std::shared_ptr<Browser>& browser);
// Opens the start page in a new tab that is not selected (it stays open), waits for it to load
// (at most backgroundLoadLimit) and gives "background: …" and "background Parent: …".
std::vector<std::string> inspectBackgroundTab(const std::shared_ptr<Browser>& browser, platform::Clock& clock,
                                              const platform::CancellationToken& token);

} // namespace kv::app

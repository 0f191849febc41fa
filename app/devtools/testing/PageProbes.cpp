/*
 * Reads a tab's HTML, accessibility tree and page-script answers, and turns them into printed
 * blocks, log lines or returned lines. The probes run on a worker: outerHTML and perceive pass a
 * callback to the main thread and block until it answers, while tab selection, tab creation and
 * loading checks go through MainActor::run. A read that gives nothing ends its probe or skips that
 * part. Formatting is left to the dump and line helpers, so the code here mostly decides what is
 * read and in which order.
 */
#include "app/devtools/testing/PageProbes.h"

#include "agent/Kevolax/SubtreeText.h"
#include "agent/Kevolax/TreeWalks.h"
#include "app/agents/sensors/HTMLContentExtractor.h"
#include "app/agents/sensors/HtmlDocument.h"
#include "app/browser/Browser.h"
#include "app/browser/BrowserTab.h"
#include "app/browser/PageAccess.h"
#include "app/control/AccessibilityTreeText.h"
#include "app/control/EngineWebView.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/control/perception/PagePerception.h"
#include "app/devtools/testing/PageSensorDumps.h"
#include "app/devtools/testing/StructureProbes.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <nlohmann/json.hpp>

namespace kv::app {

namespace {

// Flushes once after the whole block, so it is visible before the next, possibly slow, read
// begins.
void print(std::ostream& out, const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        out << line << '\n';
    out.flush();
}

std::optional<std::string> outerHTML(const std::shared_ptr<BrowserTab>& tab) {
    using HTML = std::optional<std::string>;
    // The result is an optional inside an optional: the outer one is empty when the wait gave no
    // answer, the inner one when the page gave no HTML. The value_or below folds both into one
    // empty result.
    auto html = awaitOnMainActor<HTML>(
        [tab](std::function<void(HTML)> done) { tab->pageAccess().getOuterHTML(std::move(done)); });
    return html.value_or(std::nullopt);
}

// Runs a page-perception program on the tab's engine view; none when the tab has no engine view.
template <class T>
std::optional<T> perceive(const std::shared_ptr<BrowserTab>& tab,
                          void (*program)(WebKitWebView*, std::function<void(std::optional<T>)>)) {
    using Answer = std::optional<T>;
    // Both paths must call done, since the worker is blocked until an answer arrives. The tab is
    // captured as a shared pointer, which keeps it alive while the closure exists.
    auto answer = awaitOnMainActor<Answer>([tab, program](std::function<void(Answer)> done) {
        auto* view = engineWebViewOf(tab);
        if (!view)
            return done(std::nullopt);
        program(view, std::move(done));
    });
    return answer.value_or(std::nullopt);
}

} // namespace

// A single HTML read feeds both parsers, so differences between the two dumps come from the
// parsers and not from a page that changed in between.
void printPageTexts(const std::shared_ptr<BrowserTab>& tab, std::ostream& out) {
    const auto html = outerHTML(tab);
    if (!html) {
        Logger::error("The page's HTML could not be read");
        return;
    }
    HTMLContentExtractor extractor(*html);
    print(out, visibleTextDump(extractor.extractTextContent()));
    HtmlDocument document(*html);
    print(out, documentTextDump(document.text(document.root())));
}

void printAccessibilityTexts(const std::shared_ptr<BrowserTab>& tab, std::ostream& out) {
    const auto element = tab->webViewElement();
    if (!element)
        return;
    print(out, flatTreeDump(agent::subtreeDescription(*element, agent::SubtreeDescriptionFormat::flatFull)));
    AccessibilityNumbering numbering;
    // This call fills the numbering, so it has to come before the mapping is printed. The mapping
    // and the clickable tree then share one set of ids.
    const auto numbered = accessibilityTreeToHTML(*element, numbering, std::nullopt, std::nullopt);
    print(out, mappingDump(numbering.idToBoundingBox));
    print(out, clickableTreeDump(numbered));
    if (const auto tree = tab->pageAccess().webViewElementAsync(TreeScope::entire, TreeLinks::off))
        print(out, accessibilityTreeDump(*tree));
    print(out, flatWithoutAdsDump(tab->pageAccess().findWebAreaElement()));
}

void compareHTMLWithAccessibility(const std::shared_ptr<BrowserTab>& tab, std::ostream& out) {
    const auto html = outerHTML(tab);
    if (!html || html->empty()) {
        Logger::error("Special Action: the page has no HTML");
        return;
    }
    HTMLContentExtractor extractor(*html);
    const auto element = tab->webViewElement();
    // The parent is needed because the count below walks from there rather than from the page
    // element itself.
    const auto parent = element ? element->parent() : std::nullopt;
    if (!element || !parent) {
        Logger::error("Special Action: the page has no accessibility element or it has no parent");
        return;
    }
    const auto htmlCount = extractor.allElements().size();
    // One is taken off the total of the walk from the parent: 41 elements found are reported as
    // 40.
    const auto accessibilityCount = agent::Kevolax::getAllElements(*parent).size() - 1;
    print(out, {htmlVersusAccessibilityLine(htmlCount, accessibilityCount)});
    // Asked for only after the counts are printed, so a page whose script gives no answer still
    // leaves the comparison line.
    const auto entries = perceive<nlohmann::json>(tab, getElementDescriptions);
    if (!entries) {
        Logger::error("Special Action: the page's element descriptions could not be read");
        return;
    }
    print(out, elementDescriptionLines(*entries));
}

void logSimpleElements(const std::shared_ptr<BrowserTab>& tab) {
    const auto elements = perceive<std::vector<SimpleElement>>(tab, getSimpleElements);
    if (!elements) {
        Logger::error("Failed to get simple elements");
        return;
    }
    Logger::debug("Number of elements: " + std::to_string(elements->size()));
    for (const auto& element : *elements)
        Logger::debug(simpleElementText(element));
}

// Loading is tested before the limit and the token, so a tab that has already loaded gives true
// even with a zero limit or a cancelled token. With a 30-second limit and a page that stays
// loading, the check passes at 0 to 29 seconds, each followed by a one-second sleep, and fails at
// 30.
bool waitWhileLoading(const std::function<bool()>& isLoading, platform::Clock& clock,
                      std::chrono::seconds limit, const platform::CancellationToken& token) {
    const auto start = clock.now();
    while (isLoading()) {
        if (clock.now() - start >= limit || token.isCancelled())
            return false;
        Logger::debug("Inspect Webview: the background tab is still loading");
        clock.sleep(std::chrono::seconds(1), token);
    }
    return true;
}

std::vector<std::string> inspectVisibleTab(const std::shared_ptr<Browser>& browser) {
    // Only the choice of tab is read on the main thread; the shared pointer then keeps that tab
    // alive for the worker. With no selected tab, the lines are built from an empty element.
    const auto tab = platform::MainActor::run([&] { return browser->selectedBrowserTabUnwrapped.get(); });
    return inspectLines("visible", tab ? tab->webViewElement() : std::nullopt);
}

std::vector<std::string> inspectBackgroundTab(const std::shared_ptr<Browser>& browser, platform::Clock& clock,
                                              const platform::CancellationToken& token) {
    const auto tab = platform::MainActor::run([&] {
        return browser->createTab(
            CreateTabOptions{.request = browser->environment().makerHomePage, .select = SelectTab::no});
    });
    if (!tab)
        return inspectLines("background", std::nullopt);
    // Each poll hops to the main thread for one read, which leaves that thread free during the
    // sleeps in between.
    const bool loaded =
        waitWhileLoading([&] { return platform::MainActor::run([&] { return tab->isLoading.get(); }); },
                         clock, backgroundLoadLimit, token);
    // Not fatal: the element is read below in either case, so a slow page still gives a report.
    if (!loaded)
        Logger::info("Inspect Webview: the background tab had not loaded after",
                     std::to_string(backgroundLoadLimit.count()), "s; showing what it has");
    return inspectLines("background", tab->webViewElement());
}

} // namespace kv::app

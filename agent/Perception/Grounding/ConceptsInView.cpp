#include "agent/Perception/Grounding/ConceptsInView.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontPage.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Perception/Grounding/TextRecognitionSearch.h"
#include "agent/Utilities/BoWPairedJaccard.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/SearchMemoBackend.h"
#include "llm/Log.h"

#include <algorithm>

namespace kv::agent {

namespace {

bool inView(const UIElement& e, const Rect& window) {
    if (auto showing = e.boolAttribute("AXShowing"); showing && *showing && !**showing)
        return false;
    auto frame = e.frame();
    return frame && frame->width() > 0 && frame->height() > 0 && window.contains(frame->center());
}

// What the window's tree says, read in bulk: the descriptions of its elements in view, and where the
// window shows words the tree may not hold: the part of the page in front that is in view (what a
// page draws on a canvas, in a video frame or a picture has no words in the tree), else the window.
struct TreeWords {
    std::vector<std::string> descriptions;
    Rect unread;
};

TreeWords readTreeWords(const UIElement& window, const Rect& windowFrame,
                        const std::vector<std::string>& concepts) {
    // The window's own words first, down to its pages, then the page in front (or, with several side
    // by side, the window whole): the pages of the tabs behind, which show nothing, are never read.
    auto memo = std::make_shared<SearchMemoBackend>(window.backendPtr());
    {
        platform::PrefetchSpec spec;
        spec.attributes = SearchMemoBackend::descriptionPartsWithoutFrame();
        spec.leafRoles = {std::string(toAX(Role::webArea))};
        memo->prefetch(window.node(), spec);
    }
    struct Seal {
        std::shared_ptr<SearchMemoBackend> memo;
        ~Seal() { memo->seal(); }
    } seal{memo};
    const UIElement root(memo, window.environmentPtr(), window.node());
    const std::optional<UIElement> page = Kevolax::frontPage(root);
    memo->prefetch(page ? page->node() : window.node(), SearchMemoBackend::descriptionPartsWithoutFrame());
    std::vector<UIElement> all;
    collectDescendantsSkipping(root, Kevolax::pagesBehind(root), all);
    std::vector<UIElement> named;
    for (const auto& e : all)
        if (conceptsNotNamed(concepts, {e.overallDescription()}).size() < concepts.size())
            named.push_back(e);
    // Frames cost a call per node: read only for what may answer, and the page.
    std::vector<platform::NodeHandle> nodes;
    for (const auto& e : named)
        nodes.push_back(e.node());
    if (page)
        nodes.push_back(page->node());
    memo->fill(nodes, std::vector<std::string>{"AXFrame"});
    TreeWords words{.descriptions = {}, .unread = windowFrame};
    for (const auto& e : named)
        if (inView(e, windowFrame))
            words.descriptions.push_back(e.overallDescription());
    if (auto pageFrame = page ? page->frame() : std::nullopt)
        words.unread = pageFrame->intersection(windowFrame);
    return words;
}

// The lines recognised in this region of the screen.
std::vector<std::string> recognisedLines(const AgentEnvironment& environment, const Rect& region) {
    std::vector<std::string> lines;
    auto devices = groundingDevices(environment);
    auto shot = devices->captureMouseScreen();
    if (!shot)
        return lines;
    const double s = shot->pixelsPerPoint();
    const Rect crop(s * (region.minX() - shot->screen.frame.minX()),
                    s * (region.minY() - shot->screen.frame.minY()), s * region.width(), s * region.height());
    auto image = cropImage(shot->image, crop);
    if (!image)
        return lines;
    auto result =
        recognizeBounded(environment, *devices, *image, platform::RecognitionLevel::fast, "conceptsInView");
    if (!result) {
        llm::printLine(recognitionFailureText(result.error()));
        return lines;
    }
    for (const auto& line : *result)
        if (!line.text.empty())
            lines.push_back(line.text);
    return lines;
}

} // namespace

std::vector<std::string> conceptsNotNamed(std::vector<std::string> concepts,
                                          const std::vector<std::string>& descriptions) {
    std::erase_if(concepts, [&](const std::string& c) {
        return std::any_of(descriptions.begin(), descriptions.end(), [&](const std::string& d) {
            return BoWPairedJaccard::similarity(d, c).first == 1.0;
        });
    });
    return concepts;
}

std::vector<std::string> conceptsNotInView(const AgentEnvironment& environment,
                                           std::vector<std::string> concepts) {
    if (concepts.empty())
        return concepts;
    auto window = frontFocusedWindow(environment);
    auto windowFrame = window ? window->frame() : std::nullopt;
    if (!window || !windowFrame)
        return concepts;
    const TreeWords words = readTreeWords(*window, *windowFrame, concepts);
    concepts = conceptsNotNamed(std::move(concepts), words.descriptions);
    if (concepts.empty() || words.unread.isEmpty())
        return concepts;
    return conceptsNotNamed(std::move(concepts), recognisedLines(environment, words.unread));
}

} // namespace kv::agent

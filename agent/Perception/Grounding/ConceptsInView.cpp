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

// What the window's tree says, read in bulk: the descriptions of its elements in view, and the
// frames in view of the pictures of its page, which hold words the tree does not give, and whether
// the window shows a page in front.
struct TreeWords {
    std::vector<std::string> descriptions;
    std::vector<Rect> pictures;
    bool page = false;
};

TreeWords readTreeWords(const UIElement& window, const Rect& windowFrame,
                        const std::vector<std::string>& concepts) {
    // The window's own words first, down to its pages, then the page in front: the pages of the
    // tabs behind it, which show nothing, are not read. A window with no page in front (or several
    // side by side) is read whole.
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
    collectDescendantsSkipping(root, page ? Kevolax::pagesBehind(root) : std::vector<UIElement>{}, all);
    TreeWords words;
    std::vector<UIElement> named, pictures;
    for (const auto& e : all) {
        std::string description = e.overallDescription();
        if (conceptsNotNamed(concepts, {description}).size() < concepts.size())
            named.push_back(e);
        else if (e.role() == std::optional<std::string>(toAX(Role::image)))
            pictures.push_back(e);
    }
    // Frames cost a call per node: read only for what may answer.
    std::vector<platform::NodeHandle> nodes;
    for (const auto& list : {&named, &pictures})
        for (const auto& e : *list)
            nodes.push_back(e.node());
    memo->fill(nodes, std::vector<std::string>{"AXFrame"});
    for (const auto& e : named)
        if (inView(e, windowFrame))
            words.descriptions.push_back(e.overallDescription());
    for (const auto& e : pictures)
        if (inView(e, windowFrame))
            words.pictures.push_back(*e.frame());
    words.page = page.has_value();
    return words;
}

// The lines recognised in these regions of the screen.
std::vector<std::string> recognisedLines(const AgentEnvironment& environment,
                                         const std::vector<Rect>& regions) {
    std::vector<std::string> lines;
    if (regions.empty())
        return lines;
    auto devices = groundingDevices(environment);
    auto shot = devices->captureMouseScreen();
    if (!shot)
        return lines;
    const double s = shot->pixelsPerPoint();
    for (const auto& region : regions) {
        const Rect crop(s * (region.minX() - shot->screen.frame.minX()),
                        s * (region.minY() - shot->screen.frame.minY()), s * region.width(),
                        s * region.height());
        auto image = cropImage(shot->image, crop);
        if (!image)
            continue;
        auto result = recognizeBounded(environment, *devices, *image, platform::RecognitionLevel::fast,
                                       "conceptsInView");
        if (!result) {
            llm::printLine(recognitionFailureText(result.error()));
            continue;
        }
        for (const auto& line : *result)
            if (!line.text.empty())
                lines.push_back(line.text);
    }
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
    if (concepts.empty())
        return concepts;
    // A page gives its words to the tree, all but those drawn in its pictures; any other program's
    // window may draw words of its own, and is read whole.
    return conceptsNotNamed(
        std::move(concepts),
        recognisedLines(environment, words.page ? words.pictures : std::vector<Rect>{*windowFrame}));
}

} // namespace kv::agent

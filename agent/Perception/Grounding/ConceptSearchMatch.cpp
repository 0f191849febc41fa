// The elements whose descriptions match the concept, made candidates: how they are named, whether
// they act, and the frame a press on them goes to.

#include "agent/Perception/Grounding/ConceptSearchState.h"

#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/TextRecognitionSearch.h"
#include "agent/Perception/Grounding/WordInText.h"
#include "agent/element/AncestorChain.h"
#include "agent/element/TreeWalk.h"
#include "llm/Log.h"

#include <algorithm>
#include <cmath>

namespace kv::agent::conceptsearch {

namespace {

using platform::formatDouble;
using platform::toString;

} // namespace

double distanceBetween(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

std::string attributeSummary(const UIElement& e) {
    return Kevolax::inlineElementDescription(e);
}

namespace {

std::string searchDescription(const UIElement& e) {
    if (auto backup = e.backup())
        return backup->overallDescription.value_or("");
    return computeOverallDescription(e);
}

} // namespace

void fillAnchorDistance(Candidate& c, Point centre, const std::optional<UIElement>& anchor, bool log) {
    c.distToAnchor = kInfinity;
    if (!anchor)
        return;
    auto a = anchor->liveFrame();
    if (!a)
        return;
    c.distToAnchor = distanceBetween(centre, a->center());
    if (log) {
        llm::printLine("x: " + formatDouble(centre.x) + ", y: " + formatDouble(centre.y) +
                       ", distToAnchor: " + formatDouble(*c.distToAnchor));
        llm::printLine("anchor x: " + formatDouble(a->midX()) + ", y: " + formatDouble(a->midY()));
    }
}

Actionability actionabilityOf(const UIElement& e) {
    auto role = e.stringAttribute(Attribute::role);
    if (!role || !*role)
        return Actionability::content;
    return actionabilityOfRole(**role, e.subrole().value_or(""));
}

namespace {

// The element's title, description, value (never a secure field's) or placeholder is the concept;
// for a control without any of these, the text of its text children.
bool labelIsConcept(const UIElement& e, std::string_view conceptText) {
    const bool secure = e.subrole() == std::optional<std::string>("AXSecureTextField");
    bool labelled = false;
    for (Attribute a :
         {Attribute::title, Attribute::description, Attribute::value, Attribute::placeholderValue}) {
        if (a == Attribute::value && secure)
            continue;
        auto text = e.stringAttribute(a);
        if (!text || !*text || (*text)->empty())
            continue;
        labelled = true;
        if (sameLabel(**text, conceptText))
            return true;
    }
    if (labelled || actionabilityOf(e) != Actionability::control)
        return false;
    auto name = nameFromTextChildren(e);
    return name && sameLabel(*name, conceptText);
}

// Exact when a label of the element is the concept; own words when the element's own description
// (role and labels, without an ancestor's context or its children) holds the concept's words. A web
// area's label is the page title, the context of everything on the page rather than a name to act on.
NameMatch nameMatchOf(const UIElement& e, const SearchInputs& in) {
    if (auto role = e.stringAttribute(Attribute::role); role && *role && **role == toAX(Role::webArea))
        return NameMatch::context;
    if (labelIsConcept(e, in.conceptText))
        return NameMatch::exact;
    if (matchScore(computeElementDescription(e), in.conceptText, in.matchEntireString) > kThreshold)
        return NameMatch::ownWords;
    return NameMatch::context;
}

WordUse wordUseOf(const UIElement& e, std::string_view conceptText) {
    auto role = e.stringAttribute(Attribute::role);
    if (!role || !*role || **role != toAX(Role::staticText))
        return WordUse::used;
    auto text = e.stringAttribute(Attribute::value);
    return text && *text && wordOnlyQuotedInText(**text, conceptText) ? WordUse::quoted : WordUse::used;
}

// Text moved out of view to the left (an icon link's word, indented far off so that only the icon
// shows) stands for the nearest ancestor whose centre the window shows: the icon a person clicks.
// An element that the indent only stretched to the left, whose own box still shows inside that
// ancestor (a close button whose word is indented away), stands for the right end of its frame,
// where the box is drawn: a square of its height, clipped to the window. The page, the window and
// what lies above them never stand in. Absent when no ancestor does.
std::optional<Rect> standInFrame(const UIElement& e, const Rect& frame, const std::optional<Rect>& window) {
    if (!window || !(frame.center().x < window->minX()))
        return std::nullopt;
    for (const auto& ancestor : ancestors(e)) {
        auto role = ancestor.stringAttribute(Attribute::role);
        const std::string roleText = role && *role ? **role : std::string();
        if (roleText == toAX(Role::webArea) || roleText == toAX(Role::window) ||
            roleText == toAX(Role::application))
            return std::nullopt;
        auto shown = ancestor.liveFrame();
        if (!shown || !window->contains(shown->center()))
            continue;
        const double side = std::min(frame.height(), frame.width());
        const Rect end(frame.maxX() - side, frame.minY(), side, frame.height());
        // Only where that square is drawn inside the ancestor: text whose margins carry it past the
        // ancestor's edge (an icon link's word) stands for the ancestor itself.
        if (shown->contains(end.center()) && window->contains(end.center()))
            return end.intersection(*window);
        return shown;
    }
    return std::nullopt;
}

} // namespace

// Absent when the backend does not say.
std::optional<bool> showingOf(const UIElement& e) {
    auto showing = e.boolAttribute("AXShowing");
    if (!showing || !*showing)
        return std::nullopt;
    return **showing;
}

namespace {

// An element's "under" phrase reads its ancestors' descriptions up to the first that has one, and the
// search's bulk reads hold none above the walk's root: those are read together, not a round trip per
// level.
void readDescriptionsAboveRoot(SearchMemoBackend& memo, const SearchState& state) {
    if (state.walkParents.empty())
        return;
    std::vector<platform::NodeHandle> above;
    AncestorChain chain(state.elements.front());
    for (std::size_t i = 0; const UIElement* ancestor = chain.at(i); ++i)
        above.push_back(ancestor->node());
    static const std::vector<std::string> description{"AXDescription"};
    memo.fill(above, description);
}

} // namespace

void matchCandidateDescriptions(const AgentEnvironment& environment, SearchMemoBackend& memo,
                                const SearchInputs& in, SearchState& state) {
    struct Match {
        std::size_t index;
        std::string description;
        double score;
    };
    std::vector<Match> matches;
    std::vector<std::size_t> matched;
    readDescriptionsAboveRoot(memo, state);
    for (std::size_t i = 0; i < state.elements.size(); ++i) {
        std::string description = searchDescription(state.elements[i]);
        const double score = matchScore(description, in.conceptText, in.matchEntireString);
        if (!(score > kThreshold))
            continue;
        matches.push_back({i, std::move(description), score});
        matched.push_back(i);
    }
    if (!in.includeInvisible)
        readChainFrames(memo, state, matched);
    for (auto& [i, description, score] : matches) {
        const UIElement& e = state.elements[i];
        if (in.findFirst && !state.candidates.empty())
            break;
        if (!laidOut(state, i, in))
            continue;
        llm::printLine("Candidate description {" + description + "} matches query {" + in.conceptText +
                       "} with score: " + formatDouble(score));
        Candidate c{e, score, description};
        c.origin = state.origins[i];
        c.showing = showingOf(e);
        c.nameMatch = nameMatchOf(e, in);
        c.actionability = actionabilityOf(e);
        c.wordUse = wordUseOf(e, in.conceptText);
        auto frame = e.frame();
        if (!frame) {
            c.distance = kInfinity;
            state.candidates.push_back(std::move(c));
            continue;
        }
        if (c.showing == false) {
            // Not laid out (a closed menu's item): its frame is a placeholder, which neither an
            // ancestor's frame nor the recognised text of a visible namesake may stand in for.
            c.frame = frame;
            c.x = frame->midX();
            c.y = frame->midY();
            c.distance = distanceBetween(state.pointer, frame->center());
            state.candidates.push_back(std::move(c));
            continue;
        }
        if (frame->width() == 0 && frame->height() == 0 && Kevolax::nearestAncestorFrame(e)) {
            frame = Kevolax::nearestAncestorFrame(e);
            e.setNewFrame(frame);
            llm::printLine("Using parent frame " + toString(*frame) + " for degenerate element " +
                           attributeSummary(e));
        } else if (frame->width() <= 1 || frame->height() <= 1) {
            llm::printLine("Element " + attributeSummary(e) + " has frame (" + formatDouble(frame->height()) +
                           ", " + formatDouble(frame->width()) + "), which seems too small to be correct");
            if (!state.frameByOCR)
                state.frameByOCR = getElementFrameByOCR(environment, in.conceptText);
            if (auto found = *state.frameByOCR) {
                frame = found;
                e.setNewFrame(frame);
                llm::printLine("Using frame " + toString(*frame) + " found by OCR for element " +
                               attributeSummary(e));
            }
        }
        if (auto standIn = standInFrame(e, *frame, state.windowFrame)) {
            llm::printLine("Using the frame " + toString(*standIn) + " of an ancestor in view for " +
                           attributeSummary(e) + ", drawn at " + toString(*frame));
            frame = standIn;
            e.setNewFrame(frame);
        }
        c.frame = frame;
        c.x = frame->midX();
        c.y = frame->midY();
        c.distance = distanceBetween(state.pointer, frame->center());
        fillAnchorDistance(c, frame->center(), in.anchor, true);
        state.candidates.push_back(std::move(c));
    }
}

} // namespace kv::agent::conceptsearch

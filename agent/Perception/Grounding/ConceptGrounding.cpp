#include "agent/Perception/Grounding/ConceptGrounding.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/FrontPage.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/Grounding/CandidateFilter.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/FocusedWindow.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Perception/Grounding/LabelledField.h"
#include "agent/Perception/Grounding/PageControls.h"
#include "agent/Perception/Grounding/PressableCandidates.h"
#include "agent/Perception/Grounding/TableCells.h"
#include "agent/Perception/Grounding/TextRecognitionSearch.h"
#include "agent/Perception/Grounding/WordInText.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/OpenMenu.h"
#include "agent/element/SearchMemoBackend.h"
#include "agent/element/TreeWalk.h"
#include "llm/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace kv::agent {

namespace {

using platform::formatDouble;
using platform::toString;
constexpr double kThreshold = 0.8;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct SearchInputs {
    const std::string& conceptText;
    const SpatialRelationMap& relations;
    const std::optional<UIElement>& anchor;
    bool describeChildren, matchEntireString, includeInvisible, withOCR, findFirst;
};

struct SearchState {
    std::vector<UIElement> elements;
    std::vector<CandidateOrigin> origins; // where each of elements was found
    // For the first elements, those of the walk: the index of the element the walk came from (-1 for
    // the walk's root). The elements after them (the dock's, those around the pointer) have none.
    std::vector<int> walkParents;
    std::vector<Candidate> candidates;
    std::vector<UIElement> recognitionTargets;
    std::optional<Rect> windowFrame;
    Point pointer;
    std::vector<std::string> searchWords;
    // The recognised-text frame of the concept, once looked up: the screen does not change within
    // one search, so every tiny-framed candidate gets the same answer.
    std::optional<std::optional<Rect>> frameByOCR;
    // The hit test made at the pointer for the elements around it.
    std::optional<HitAt> pointerHit;
};

double distanceBetween(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

std::string attributeSummary(const UIElement& e) {
    return Kevolax::inlineElementDescription(e);
}

std::vector<std::string> splitAtBlanks(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (true) {
        std::size_t blank = text.find(' ', start);
        words.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return words;
}

std::optional<std::string> afterLastUnder(const std::string& text) {
    auto pos = text.rfind("under");
    if (pos == std::string::npos)
        return std::nullopt;
    return text.substr(pos + 5);
}

bool isRecognitionTarget(const UIElement& e, const SearchInputs& in, const SearchState& state) {
    auto role = e.stringAttribute(Attribute::role);
    const std::string roleText = role && *role ? normalizedRoleText(**role) : std::string();
    if (std::find(state.searchWords.begin(), state.searchWords.end(), roleText) == state.searchWords.end())
        return false;
    auto frame = e.liveFrame();
    if (!frame || !state.windowFrame || !state.windowFrame->contains(frame->origin) ||
        !(frame->width() > 0) || !(frame->height() > 0))
        return false;
    if (!indentedTextTree(e).empty())
        return false;
    const std::string description = computeOverallDescription(e, {.describeChildren = in.describeChildren});
    auto conceptTail = afterLastUnder(in.conceptText);
    auto descriptionTail = afterLastUnder(description);
    if (conceptTail && descriptionTail)
        return *conceptTail == *descriptionTail;
    return true;
}

// Pre-order walk of the focused window. Frames are not read here: which elements lie in a zero-size
// subtree is decided for the few that matter (laidOut).
void collectConceptSearchElements(const UIElement& window, SearchState& state) {
    // The walk's state is the index of the element the walk came from (the parent it read the
    // children of).
    forEachBounded(window, -1,
                   [&](const UIElement& e, int depth, int& walkParent) {
                       if (depth >= 1 && !e.parent()) {
                           e.createBackup(state.elements[std::size_t(walkParent)]);
                           llm::printLine("Element " + attributeSummary(e) +
                                          " does not recognize its parent.");
                           llm::printLine("Created a backup: " + e.overallDescription());
                       }
                       state.walkParents.push_back(walkParent);
                       walkParent = int(state.elements.size());
                       state.elements.push_back(e);
                       state.origins.push_back(CandidateOrigin::focusedWindow);
                       return WalkStep::descend;
                   },
                   {.children = WalkChildren::live});
}

// The walk's element i and those it came through, up to the walk's root.
std::vector<std::size_t> walkChain(const SearchState& state, std::size_t i) {
    std::vector<std::size_t> chain;
    for (int at = int(i); at >= 0 && std::size_t(at) < state.walkParents.size(); at = state.walkParents[at])
        chain.push_back(std::size_t(at));
    return chain;
}

// Reads, in one batch, the frames of the given elements and of those the walk came through to them.
void readChainFrames(SearchMemoBackend& memo, const SearchState& state,
                     std::span<const std::size_t> indices) {
    std::vector<platform::NodeHandle> nodes;
    std::unordered_set<std::size_t> listed;
    for (const std::size_t i : indices)
        for (const std::size_t at : walkChain(state, i))
            if (listed.insert(at).second)
                nodes.push_back(state.elements[at].node());
    static const std::vector<std::string> frame{"AXFrame"};
    memo.fill(nodes, frame);
}

// Whether the walk would have reached element i pruning zero-size subtrees: neither it nor an element
// it came through has a frame of zero width or height. Elements from outside the walk are.
bool laidOut(const SearchState& state, std::size_t i, const SearchInputs& in) {
    if (in.includeInvisible)
        return true;
    for (const std::size_t at : walkChain(state, i))
        if (auto frame = state.elements[at].liveFrame();
            frame && (frame->width() == 0 || frame->height() == 0))
            return false;
    return true;
}

// The walk's laid-out elements that text recognition may read, when nothing matched by name.
void collectRecognitionTargets(SearchMemoBackend& memo, const SearchInputs& in, SearchState& state) {
    std::vector<std::size_t> walked(state.walkParents.size());
    for (std::size_t i = 0; i < walked.size(); ++i)
        walked[i] = i;
    readChainFrames(memo, state, walked);
    for (const std::size_t i : walked)
        if (laidOut(state, i, in) && isRecognitionTarget(state.elements[i], in, state))
            state.recognitionTargets.push_back(state.elements[i]);
}

std::string searchDescription(const UIElement& e) {
    if (auto backup = e.backup())
        return backup->overallDescription.value_or("");
    return computeOverallDescription(e);
}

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

// Absent when the backend does not say.
std::optional<bool> showingOf(const UIElement& e) {
    auto showing = e.boolAttribute("AXShowing");
    if (!showing || !*showing)
        return std::nullopt;
    return **showing;
}

void matchCandidateDescriptions(const AgentEnvironment& environment, SearchMemoBackend& memo,
                                const SearchInputs& in, SearchState& state) {
    struct Match {
        std::size_t index;
        std::string description;
        double score;
    };
    std::vector<Match> matches;
    std::vector<std::size_t> matched;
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

// A text that is the concept and lies beside an unnamed field (a form whose labels are not tied to
// their fields, so the field has no name of its own): the field becomes a candidate of the label's
// rank, as a control, and so wins over the label's text.
void addFieldsNamedByLabels(SearchMemoBackend& memo, const SearchInputs& in, SearchState& state) {
    auto namesConcept = [&](const Candidate& c) {
        if (c.nameMatch == NameMatch::exact)
            return true;
        for (Attribute a : {Attribute::value, Attribute::title})
            if (auto text = c.elem.stringAttribute(a); text && *text && labelNames(**text, in.conceptText))
                return true;
        return false;
    };
    std::vector<Candidate> labels;
    for (const auto& c : state.candidates)
        if (c.actionability == Actionability::content && c.frame && c.showing != false &&
            c.origin == CandidateOrigin::focusedWindow && namesConcept(c))
            labels.push_back(c);
    if (labels.empty())
        return;
    std::vector<std::size_t> unnamed;
    for (std::size_t i = 0; i < state.elements.size(); ++i)
        if (state.origins[i] == CandidateOrigin::focusedWindow && isUnnamedField(state.elements[i]))
            unnamed.push_back(i);
    readChainFrames(memo, state, unnamed);
    std::vector<std::size_t> fields;
    std::vector<Rect> frames;
    for (const std::size_t i : unnamed)
        if (auto frame = state.elements[i].liveFrame(); frame && laidOut(state, i, in)) {
            fields.push_back(i);
            frames.push_back(*frame);
        }
    for (const auto& label : labels) {
        std::vector<std::size_t> near;
        std::vector<Rect> nearFrames;
        for (std::size_t k = 0; k < fields.size(); ++k)
            if (labelCanNameField(label.elem, state.elements[fields[k]])) {
                near.push_back(fields[k]);
                nearFrames.push_back(frames[k]);
            }
        auto beside = fieldBesideLabel(*label.frame, nearFrames);
        if (!beside)
            continue;
        Candidate c = label;
        c.elem = state.elements[near[*beside]];
        c.desc = computeElementDescription(c.elem) + " " + label.desc;
        c.frame = nearFrames[*beside];
        c.x = c.frame->midX();
        c.y = c.frame->midY();
        c.distance = distanceBetween(state.pointer, c.frame->center());
        c.actionability = Actionability::control;
        c.nameMatch = NameMatch::exact;
        llm::printLine("The field " + attributeSummary(c.elem) +
                       " is named by the label beside it: " + label.desc);
        state.candidates.push_back(std::move(c));
    }
}

// Whether the walk came to element i through element `above`.
bool walkedThrough(const SearchState& state, std::size_t i, std::size_t above) {
    const auto chain = walkChain(state, i);
    return std::find(chain.begin() + 1, chain.end(), above) != chain.end();
}

// Whether the element is the walk's column header `header` or one of the texts inside it, which name it.
bool namesHeader(const SearchState& state, const UIElement& element, std::size_t header) {
    if (state.elements[header] == element)
        return true;
    for (std::size_t j = header + 1; j < state.walkParents.size() && walkedThrough(state, j, header); ++j)
        if (state.walkParents[j] == int(header) && state.elements[j] == element)
            return true;
    return false;
}

// What stands for a cell of a column: the first control inside it (a field, a button), or the cell.
std::size_t cellTarget(const SearchState& state, std::size_t cell) {
    for (std::size_t j = cell + 1; j < state.walkParents.size() && walkedThrough(state, j, cell); ++j)
        if (actionabilityOf(state.elements[j]) == Actionability::control)
            return j;
    return cell;
}

// The cells of the header's table (walk indices), in walk order.
std::vector<std::size_t> cellsOfHeadersTable(const SearchState& state, std::size_t header) {
    std::optional<std::size_t> table;
    for (const std::size_t at : walkChain(state, header))
        if (state.elements[at].role() == std::optional<std::string>(toAX(Role::table))) {
            table = at;
            break;
        }
    std::vector<std::size_t> cells;
    if (!table)
        return cells;
    for (std::size_t j = *table + 1; j < state.walkParents.size() && walkedThrough(state, j, *table); ++j)
        if (state.elements[j].role() == std::optional<std::string>(toAX(Role::cell)))
            cells.push_back(j);
    return cells;
}

// A column header that names the concept names the cells of its column too, as a label names its
// field: with a relation to an anchor ("Price" in the row of "Tea"), each cell under the header (the
// control inside it, where it holds one) becomes a candidate of the header's rank, and the relation
// keeps the one it means. Without a relation the header itself is meant, unless all it heads is one
// field without a name of its own (a form laid out as a table): that field takes the header's place.
void addCellsNamedByColumnHeaders(SearchMemoBackend& memo, const SearchInputs& in, SearchState& state) {
    const bool related = in.anchor && !in.relations.empty();
    auto fromWalk = [](const Candidate& c) { return c.origin == CandidateOrigin::focusedWindow; };
    std::vector<std::pair<std::size_t, Candidate>> headers;
    for (std::size_t h = 0; h < state.walkParents.size(); ++h) {
        if (!isColumnHeader(state.elements[h]))
            continue;
        auto named = std::find_if(state.candidates.begin(), state.candidates.end(), [&](const Candidate& c) {
            return fromWalk(c) && c.showing != false && namesHeader(state, c.elem, h);
        });
        if (named != state.candidates.end())
            headers.emplace_back(h, *named);
    }
    for (const auto& [header, named] : headers) {
        auto headerFrame = state.elements[header].liveFrame();
        if (!headerFrame)
            continue;
        const std::vector<std::size_t> cells = cellsOfHeadersTable(state, header);
        readChainFrames(memo, state, cells);
        std::vector<std::size_t> laid;
        std::vector<Rect> frames;
        for (const std::size_t j : cells)
            if (auto frame = state.elements[j].liveFrame(); frame && laidOut(state, j, in)) {
                laid.push_back(j);
                frames.push_back(*frame);
            }
        std::vector<std::size_t> targets;
        for (const std::size_t k : cellsUnderHeader(*headerFrame, frames))
            targets.push_back(cellTarget(state, laid[k]));
        if (!related) {
            if (targets.size() != 1 || !isUnnamedField(state.elements[targets.front()]))
                continue;
            std::erase_if(state.candidates, [&](const Candidate& c) {
                return fromWalk(c) && namesHeader(state, c.elem, header);
            });
        }
        readChainFrames(memo, state, targets);
        for (const std::size_t t : targets) {
            auto frame = state.elements[t].liveFrame();
            if (!frame)
                continue;
            Candidate c = named;
            c.elem = state.elements[t];
            c.desc = computeElementDescription(c.elem) + " " + named.desc;
            c.frame = frame;
            c.x = frame->midX();
            c.y = frame->midY();
            c.distance = distanceBetween(state.pointer, frame->center());
            fillAnchorDistance(c, frame->center(), in.anchor, false);
            c.showing = showingOf(c.elem);
            c.actionability = actionabilityOf(c.elem);
            c.wordUse = WordUse::used;
            llm::printLine("The cell " + attributeSummary(c.elem) +
                           " is named by its column's header: " + named.desc);
            state.candidates.push_back(std::move(c));
        }
    }
}

// One recognition job: the element's description completed with the words recognised in its
// crop, scored against the concept.
void scoreElementByOCR(const UIElement& e, const platform::Image& crop, const Rect& cropFrame,
                       const SearchInputs& in, SearchState& state, GroundingDevices& devices) {
    const std::string base = computeElementDescription(e);
    const std::string context = ancestorContextDescription(e).value_or("");
    auto result = recognizeBounded(e.environment(), devices, crop, platform::RecognitionLevel::accurate,
                                   "getElementsForConcept");
    auto text = ocrAugmentedDescription(result, base, context);
    if (!text)
        return;
    const double score = matchScore(*text, in.conceptText, in.matchEntireString);
    llm::printLine("OCR:matched " + *text + " | " + in.conceptText + " score = " + formatDouble(score));
    if (!(score > kThreshold))
        return;
    Candidate c{e, score, *text};
    c.actionability = actionabilityOf(e);
    auto frame = e.liveFrame();
    c.frame = frame;
    c.distance = frame ? distanceBetween(state.pointer, frame->center()) : kInfinity;
    c.x = cropFrame.midX();
    c.y = cropFrame.midY();
    fillAnchorDistance(c, cropFrame.center(), in.anchor, false);
    state.candidates.push_back(std::move(c));
}

void recognitionFallback(const AgentEnvironment& environment, const SearchInputs& in, SearchState& state) {
    auto devices = groundingDevices(environment);
    auto shot = devices->captureMouseScreen();
    if (!shot) {
        llm::printLine("cannot capture the screen for ocr");
        return;
    }
    for (const auto& e : state.recognitionTargets) {
        auto frame = e.liveFrame();
        if (!frame || !(frame->width() > 5 && frame->height() > 5))
            continue;
        auto pointer = devices->pointerLocation().value_or(state.pointer);
        auto screens = devices->screens();
        auto target = devices->screenContaining(pointer);
        if (!target) {
            llm::printLine("cannot find target screen for ocr");
            continue;
        }
        for (const auto& s : screens)
            llm::printLine("screen: " + s.name + " " + toString(s.frame));
        llm::printLine("mouseScreen (NS):" + toString(target->frame));
        llm::printLine("element frame (CG):" + toString(frame->origin));
        llm::printLine("screenFrame (CG):" + toString(shot->screen.frame));
        // The crop uses the captured image's own geometry: its screen's origin and its real
        // pixels-per-point factor.
        const double s = shot->pixelsPerPoint();
        const Rect crop(s * (frame->minX() - shot->screen.frame.minX()),
                        s * (frame->minY() - shot->screen.frame.minY()), s * frame->width(),
                        s * frame->height());
        llm::printLine("cropping button " + toString(shot->screen.frame) + " " + toString(*frame) + " " +
                       formatDouble(s));
        llm::printLine("adjusted coordinate (" + std::to_string(shot->image.width()) + ", " +
                       std::to_string(shot->image.height()) + ") " + toString(crop));
        auto image = cropImage(shot->image, crop);
        if (!image)
            continue;
        scoreElementByOCR(e, *image, *frame, in, state, *devices);
    }
}

// A read of the search that got no answer (timed out, failed in the application, cancelled) leaves an
// element unjudged, and that element may be the match: the search fails rather than decide without
// it, and the retries search again with a fresh memo.
bool readsAnswered(const SearchMemoBackend& memo, const std::string& conceptText,
                   const ConceptSearchOptions& options) {
    auto unanswered = memo.unansweredRead();
    if (!unanswered)
        return true;
    if (options.unansweredRead)
        *options.unansweredRead = unanswered;
    llm::systemLog("Cannot ground " + conceptText + ": a read of its window got no answer, " +
                   platform::toString(*unanswered));
    return false;
}

// When the page in front gave no control for the concept, the controls the page itself reads as acting
// (an icon-only button without an accessible object, a block with a click handler) join the
// candidates: as controls they outrank a plain text of the page that merely holds the concept's words.
void addPageControls(const AgentEnvironment& environment, const UIElement& page, const SearchInputs& in,
                     SearchState& state) {
    if (std::any_of(state.candidates.begin(), state.candidates.end(), [](const Candidate& c) {
            return c.actionability == Actionability::control && c.origin == CandidateOrigin::focusedWindow;
        }))
        return;
    auto pageFrame = page.liveFrame();
    if (!pageFrame)
        return;
    auto controls = groundingDevices(environment)->pageControls(*pageFrame);
    auto found = pageControlCandidates(controls, in.conceptText, page, state.pointer);
    for (auto& c : found) {
        llm::printLine("The page reads a control for " + in.conceptText + " at " + toString(*c.frame) + ": " +
                       c.desc);
        fillAnchorDistance(c, c.frame->center(), in.anchor, false);
        state.candidates.push_back(std::move(c));
    }
}

} // namespace

std::vector<UIElement> dockElements(const AgentEnvironment& environment) {
    auto id = groundingDevices(environment)->dockBundleIdentifier();
    if (!id)
        return {};
    for (const auto& app : workspace(environment)->runningApplications()) {
        if (app.bundleIdentifier != *id)
            continue;
        auto element = Application::fromRunningApplication(environment, app);
        if (!element)
            return {};
        std::vector<UIElement> all, framed;
        collectDescendants(*element, 0, all);
        for (auto& e : all)
            if (e.frame())
                framed.push_back(e);
        return framed;
    }
    return {};
}

// The elements below root, then the dock's and those around the pointer, matched against the
// concept into the state's candidates.
void gatherCandidates(const AgentEnvironment& environment, const UIElement& root, const SearchInputs& in,
                      SearchState& state, const std::shared_ptr<SearchMemoBackend>& memo) {
    collectConceptSearchElements(root, state);
    std::unordered_set<platform::NodeHandle, platform::NodeHandleHash> inRoot;
    for (const auto& e : state.elements)
        inRoot.insert(e.node());
    for (auto& e : dockElements(environment)) {
        state.elements.push_back(e);
        state.origins.push_back(CandidateOrigin::dock);
    }
    // The group under the pointer, read through the search's memo, adds what lies outside the root
    // (a window behind, the browser's own bar); what the root holds is matched once.
    for (auto& e : getElemsFromGroupAroundCursor(environment, &state.pointerHit)) {
        if (inRoot.contains(e.node()))
            continue;
        state.origins.push_back(CandidateOrigin::aroundPointer);
        state.elements.emplace_back(memo, e.environmentPtr(), e.node());
    }
    matchCandidateDescriptions(environment, *memo, in, state);
    addFieldsNamedByLabels(*memo, in, state);
    addCellsNamedByColumnHeaders(*memo, in, state);
    if (in.withOCR && state.candidates.empty())
        collectRecognitionTargets(*memo, in, state);
}

namespace {

// The candidates of a search that read what it needed, filtered and chosen among; absent when a read
// got no answer or none is left.
std::optional<std::vector<UIElement>> chooseCandidates(const AgentEnvironment& environment,
                                                       const SearchInputs& in, SearchState& state,
                                                       const SearchMemoBackend& memo,
                                                       const ConceptSearchOptions& options) {
    const std::string& conceptText = in.conceptText;
    const SpatialRelationMap& spatialRelations = in.relations;
    const std::optional<UIElement>& anchorElement = in.anchor;
    if (!readsAnswered(memo, conceptText, options))
        return std::nullopt;
    state.candidates = filterCandidates(
        std::move(state.candidates),
        {.notLaidOut = options.includeInvisible ? NotLaidOut::keepAsFallback : NotLaidOut::drop,
         .window = state.windowFrame});
    if (state.candidates.empty())
        return std::nullopt;
    PressProbe askPage;
    if (environment.pressAtPoints)
        askPage = [&](const std::vector<Candidate>& tied) {
            std::vector<Point> points;
            for (const auto& c : tied)
                points.push_back(pressPoint(c, conceptText));
            auto answers = environment.pressAtPoints(points);
            std::string said;
            for (const auto answer : answers)
                said += answer == PointTakesPress::yes  ? " yes"
                        : answer == PointTakesPress::no ? " no"
                                                        : " unknown";
            llm::printLine("Asked the page what takes a press at " + std::to_string(points.size()) +
                           " tied candidates:" + said);
            return answers;
        };
    auto selected = selectCandidates(state.candidates, spatialRelations, anchorElement, options.prior,
                                     options.candidateSelectionStrategy, state.windowFrame, askPage);
    if (!selected) {
        llm::systemLog("Cannot ground " + conceptText + ": " + std::string(toString(selected.error())));
        return std::nullopt;
    }
    if (options.pointerHit)
        *options.pointerHit = state.pointerHit;
    std::vector<UIElement> out;
    for (auto& c : *selected) {
        // A word inside running text (a link without an object of its own) is pointed at where the
        // word stands, not at the middle of its sentence.
        if (auto word = wordFrameToPress(environment, c.elem, conceptText)) {
            llm::printLine("Using the frame " + toString(*word) + " of the words " + conceptText + " in " +
                           attributeSummary(c.elem));
            c.elem.setNewFrame(word);
        }
        out.push_back(c.elem);
    }
    return out;
}

// Searches the menu of the window's bar that is open, alone: whether it holds a laid-out match.
bool searchOpenMenu(const AgentEnvironment& environment, const UIElement& window, const SearchInputs& in,
                    SearchState& state, const std::shared_ptr<SearchMemoBackend>& memo) {
    const auto menu = openMenuOfBar(window);
    if (!menu)
        return false;
    std::vector<std::string> attributes = SearchMemoBackend::treeFacts();
    for (const auto& name : SearchMemoBackend::descriptionPartsWithoutFrame())
        if (std::find(attributes.begin(), attributes.end(), name) == attributes.end())
            attributes.push_back(name);
    memo->prefetch(menu->node(), attributes, platform::PrefetchSpec::TextRuns::skip);
    gatherCandidates(environment, UIElement(memo, menu->environmentPtr(), menu->node()), in, state, memo);
    if (memo->unansweredRead() ||
        std::any_of(state.candidates.begin(), state.candidates.end(), [](const Candidate& c) {
            return c.origin == CandidateOrigin::focusedWindow && isLaidOut(c);
        }))
        return true;
    llm::printLine("Nothing laid out in the open menu matches " + in.conceptText +
                   "; searching the whole window.");
    state = SearchState{.windowFrame = state.windowFrame,
                        .pointer = state.pointer,
                        .searchWords = std::move(state.searchWords)};
    return false;
}

} // namespace

std::optional<std::vector<UIElement>> getElementsForConcept(const AgentEnvironment& environment,
                                                            const std::string& conceptText,
                                                            const SpatialRelationMap& spatialRelations,
                                                            const std::optional<UIElement>& anchorElement,
                                                            const ConceptSearchOptions& options) {
    SearchInputs in{conceptText,
                    spatialRelations,
                    anchorElement,
                    options.describeChildren,
                    options.matchEntireString,
                    options.includeInvisible,
                    options.withOCR,
                    options.findFirst};
    if (options.unansweredRead)
        options.unansweredRead->reset();
    SearchState state;
    auto devices = groundingDevices(environment);
    state.pointer = devices->pointerLocation().value_or(Point{});
    llm::printLine("mouseLocation: " + toString(state.pointer));
    llm::printLine("mouseLocationCGCoord: " + toString(state.pointer));
    state.searchWords = splitAtBlanks(conceptText);
    state.searchWords.push_back("button");

    auto app = workspace(environment)->frontmostApplication();
    if (!app)
        return std::nullopt;
    auto appElement = Application::fromRunningApplication(environment, *app);
    if (!appElement)
        return std::nullopt;
    llm::printLine("----- get element for concept " + conceptText);
    auto window = appElement->elementAttribute(Attribute::focusedWindow);
    if (!window || !*window)
        return std::nullopt;
    // One search reads from a memo seeded by bulk reads; elements handed out read live again once the
    // search is over. The window's roles come first, down to its pages (without the text runs, which
    // no page is), to find the page in front; names are then read for the page alone, and for the
    // rest of the window only when the page has no match; frames for the matches and what holds them.
    auto memo = std::make_shared<SearchMemoBackend>((*window)->backendPtr());
    struct Seal {
        std::shared_ptr<SearchMemoBackend> memo;
        ~Seal() { memo->seal(); }
    } seal{memo};
    const UIElement searchWindow(memo, (*window)->environmentPtr(), (*window)->node());
    state.windowFrame = searchWindow.liveFrame();

    // Relations are measured from the anchor's frame; an anchor that is not laid out (no frame, or
    // the placeholder frame of a closed menu's item) has none to measure from.
    if (anchorElement && !spatialRelations.empty() &&
        (!anchorElement->liveFrame() || showingOf(*anchorElement) == false)) {
        llm::systemLog("Cannot ground " + conceptText + " by its relation to the anchor element " +
                       attributeSummary(*anchorElement) + ": the anchor has no frame.");
        return std::nullopt;
    }

    // While a menu of the window's bar is open, a press anywhere else would only close it: the open
    // menu is searched alone first, and the window only when nothing laid out in the menu matches.
    if (searchOpenMenu(environment, **window, in, state, memo))
        return chooseCandidates(environment, in, state, *memo, options);

    // In a browser window the page in front is searched first, and the whole window (the browser's
    // own chrome with it) only when nothing in the page matches and the page was read whole.
    {
        platform::PrefetchSpec spec;
        spec.attributes = SearchMemoBackend::treeFacts();
        spec.textRuns = platform::PrefetchSpec::TextRuns::skip;
        spec.leafRoles = {"AXWebArea"};
        memo->prefetch((*window)->node(), spec);
    }
    const std::optional<UIElement> page = Kevolax::frontPage(searchWindow);
    memo->prefetch(page ? page->node() : searchWindow.node(),
                   SearchMemoBackend::descriptionPartsWithoutFrame());
    gatherCandidates(environment, page ? *page : searchWindow, in, state, memo);
    if (page && !memo->unansweredRead())
        addPageControls(environment, *page, in, state);
    if (page && state.candidates.empty() && !memo->unansweredRead()) {
        llm::printLine("Nothing in the page matches " + conceptText + "; searching the whole window.");
        state.elements.clear();
        state.origins.clear();
        state.walkParents.clear();
        state.recognitionTargets.clear();
        memo->prefetch(searchWindow.node(), SearchMemoBackend::descriptionPartsWithoutFrame());
        gatherCandidates(environment, searchWindow, in, state, memo);
    }
    // Text recognised in pixels never stands in for a read that got no answer.
    if (state.candidates.empty() && options.withOCR && !memo->unansweredRead())
        recognitionFallback(environment, in, state);
    return chooseCandidates(environment, in, state, *memo, options);
}

std::optional<std::vector<UIElement>>
getElementForConceptRetry(const AgentEnvironment& environment, const std::string& conceptText,
                          const SpatialRelationMap& spatialRelations,
                          const std::optional<UIElement>& anchorElement, const ConceptSearchOptions& options,
                          int maxAttempts, int64_t initialDelayNanoseconds,
                          const platform::CancellationToken& cancellation) {
    auto clock = environment.clock;
    int64_t delay = std::max<int64_t>(initialDelayNanoseconds, 0);
    for (int attempt = 1;; ++attempt) {
        if (!clock->sleepFor(std::chrono::nanoseconds(delay), cancellation))
            return std::nullopt;
        llm::printLine("getElementForConceptRetry iteration " + std::to_string(attempt));
        auto result =
            getElementsForConcept(environment, conceptText, spatialRelations, anchorElement, options);
        if (result)
            return result;
        if (attempt >= maxAttempts)
            return std::nullopt;
        delay *= 2;
    }
}

std::optional<std::vector<UIElement>>
getElementsForConceptWithInvisibleFallback(const AgentEnvironment& environment,
                                           const std::string& conceptText,
                                           const ConceptSearchOptions& options) {
    ConceptSearchOptions search = options;
    search.includeInvisible = false;
    if (auto result = getElementsForConcept(environment, conceptText, {}, std::nullopt, search))
        return result;
    search.includeInvisible = true;
    return getElementsForConcept(environment, conceptText, {}, std::nullopt, search);
}

platform::AxResult<bool> conceptIsPresent(const AgentEnvironment& environment, const std::string& conceptText,
                                          const std::optional<std::string>& spatialRelation,
                                          const std::optional<std::string>& anchorConcept,
                                          const std::optional<std::string>& prior) {
    const SpatialRelationMap relations =
        spatialRelation ? spatialRelationsByType(*spatialRelation) : SpatialRelationMap{};
    const ConceptLocationPrior parsedPrior =
        prior ? conceptLocationPriorOrNone(std::string_view(*prior)) : ConceptLocationPrior::none;
    constexpr int64_t kDelay = 100000000;
    std::optional<platform::AxError> unanswered;
    std::optional<UIElement> anchor;
    if (!relations.empty() && anchorConcept && !anchorConcept->empty()) {
        auto anchors = getElementForConceptRetry(environment, *anchorConcept, {}, std::nullopt,
                                                 {.unansweredRead = &unanswered}, 5, kDelay, {});
        if (unanswered)
            return std::unexpected(*unanswered);
        if (!anchors || anchors->empty()) {
            llm::systemLog("Could not find element for anchorConcept: " + *anchorConcept);
            return false;
        }
        anchor = anchors->front();
    }
    auto found =
        getElementForConceptRetry(environment, conceptText, relations, anchor,
                                  {.prior = parsedPrior, .unansweredRead = &unanswered}, 5, kDelay, {});
    if (unanswered)
        return std::unexpected(*unanswered);
    if (found && !found->empty())
        return true;
    llm::printLine("Could not find elements for concept: " + conceptText);
    return false;
}

} // namespace kv::agent

// Candidates named by another element: an unnamed field by the label beside it, the cells of a
// column by its header.

#include "agent/Perception/Grounding/ConceptSearchState.h"

#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/LabelledField.h"
#include "agent/Perception/Grounding/TableCells.h"
#include "llm/Log.h"

#include <algorithm>

namespace kv::agent::conceptsearch {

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

namespace {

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

} // namespace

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

} // namespace kv::agent::conceptsearch

#include "agent/Perception/Grounding/UniqueDescription.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AXWhere.h"
#include "agent/Perception/Grounding/CandidateSelection.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/GridMap.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/SearchMemoBackend.h"
#include "llm/Log.h"

#include <cmath>
#include <limits>

namespace kv::agent {

namespace {

// The concept search keeps the elements whose description holds more than this share of the
// concept's words.
constexpr double kMatchThreshold = 0.8;

// One element of the window read, with the texts and frame the forms are judged by.
struct ReadEntry {
    UIElement element;
    std::string description; // what the concept search scores
    std::optional<Rect> frame;
    std::optional<std::string> role;
};

// The top ancestor below the application: the window whose tree the element lies in.
UIElement windowOf(const UIElement& element) {
    UIElement window = element;
    for (const auto& ancestor : ancestors(element)) {
        if (ancestor.role() == "AXApplication")
            break;
        window = ancestor;
    }
    return window;
}

UIElement through(const std::shared_ptr<SearchMemoBackend>& memo, const UIElement& e) {
    UIElement rebound(memo, e.environmentPtr(), e.node());
    rebound.setNewFrame(e.newFrame());
    rebound.setEstrangedParent(e.estrangedParent());
    rebound.setBackup(e.backup());
    return rebound;
}

std::string searchedText(const UIElement& e) {
    if (auto backup = e.backup())
        return backup->overallDescription.value_or("");
    return computeOverallDescription(e);
}

// The element's own label: its title, description, value (never a secure field's) or placeholder.
std::optional<std::string> ownLabel(const UIElement& e) {
    const bool secure = e.subrole() == std::optional<std::string>("AXSecureTextField");
    for (Attribute a :
         {Attribute::title, Attribute::description, Attribute::value, Attribute::placeholderValue}) {
        if (a == Attribute::value && secure)
            continue;
        if (auto text = e.stringAttribute(a); text && *text && !(*text)->empty())
            return **text;
    }
    return std::nullopt;
}

bool matches(const ReadEntry& entry, const std::string& conceptText) {
    return matchScore(entry.description, conceptText, false) > kMatchThreshold;
}

// Exactly one element of the population matches the concept, and it is target.
bool namesAlone(const std::vector<ReadEntry>& population, const std::string& conceptText,
                const UIElement& target) {
    const ReadEntry* found = nullptr;
    for (const auto& entry : population) {
        if (!matches(entry, conceptText))
            continue;
        if (found)
            return false;
        found = &entry;
    }
    return found && found->element == target;
}

std::vector<std::string> conceptForms(const ReadEntry& target) {
    std::vector<std::string> forms;
    auto add = [&](std::string text) {
        if (!text.empty() && std::find(forms.begin(), forms.end(), text) == forms.end())
            forms.push_back(std::move(text));
    };
    const std::string roleWord = normalizedRoleText(target.role.value_or(""));
    if (auto label = ownLabel(target.element)) {
        add(*label);
        add(roleWord.empty() ? *label : roleWord + " " + *label);
    }
    add(computeElementDescription(target.element));
    add(target.description);
    return forms;
}

// The nearest static text left of the target whose centre lies within the target's rows.
const ReadEntry* labelOnTheLeft(const std::vector<ReadEntry>& population, const ReadEntry& target) {
    if (!target.frame)
        return nullptr;
    const Rect& t = *target.frame;
    const ReadEntry* best = nullptr;
    double nearest = std::numeric_limits<double>::infinity();
    for (const auto& entry : population) {
        if (entry.role != "AXStaticText" || !entry.frame || entry.frame->height() <= 1)
            continue;
        const Rect& f = *entry.frame;
        if (f.midX() >= t.minX() || f.midY() < t.minY() || f.midY() > t.maxY())
            continue;
        const double d = std::hypot(f.midX() - t.midX(), f.midY() - t.midY());
        if (d < nearest) {
            nearest = d;
            best = &entry;
        }
    }
    return best;
}

// The label's element description without its role word.
std::string anchorTextOf(const ReadEntry& label) {
    const std::string description = computeElementDescription(label.element);
    const std::string roleWord = normalizedRoleText(label.role.value_or(""));
    if (description.rfind(roleWord + " ", 0) == 0)
        return description.substr(roleWord.size() + 1);
    return description;
}

// What the concept search, given the role word and the label as anchor, keeps first.
std::optional<UIElement> selectedBeside(const std::vector<ReadEntry>& population,
                                        const std::string& conceptText, const ReadEntry& label,
                                        const SpatialRelationMap& relations) {
    const Point anchor = label.frame->center();
    std::vector<Candidate> candidates;
    for (const auto& entry : population) {
        if (!entry.frame || !matches(entry, conceptText))
            continue;
        Candidate c{entry.element, matchScore(entry.description, conceptText, false), entry.description};
        c.frame = entry.frame;
        c.x = entry.frame->midX();
        c.y = entry.frame->midY();
        c.distToAnchor = std::hypot(c.x - anchor.x, c.y - anchor.y);
        c.distance = *c.distToAnchor;
        candidates.push_back(std::move(c));
    }
    auto selected = selectCandidates(candidates, relations, label.element, ConceptLocationPrior::none,
                                     CandidateSelectionStrategy::priorLengthDistance);
    if (!selected || selected->empty())
        return std::nullopt;
    return selected->front().elem;
}

std::optional<UniqueDescription> besideLabel(const std::vector<ReadEntry>& population,
                                             const ReadEntry& target) {
    const ReadEntry* label = labelOnTheLeft(population, target);
    if (!label)
        return std::nullopt;
    UniqueDescription described{normalizedRoleText(target.role.value_or("")), anchorTextOf(*label)};
    if (described.conceptText.empty() || described.anchorText->empty() ||
        !namesAlone(population, *described.anchorText, label->element))
        return std::nullopt;
    auto selected = selectedBeside(population, described.conceptText, *label, described.relations());
    if (!selected || !(*selected == target.element))
        return std::nullopt;
    return described;
}

std::optional<UniqueDescription> shortestForm(const std::vector<ReadEntry>& population,
                                              const ReadEntry& target) {
    for (const auto& conceptText : conceptForms(target))
        if (namesAlone(population, conceptText, target.element))
            return UniqueDescription{conceptText, std::nullopt};
    return besideLabel(population, target);
}

} // namespace

std::optional<UIElement> gridLabelOnTheLeft(const UIElement& element, const std::vector<UIElement>& among) {
    std::vector<BoundingBox> boxes;
    boxes.reserve(among.size());
    for (const auto& e : among)
        boxes.emplace_back(e);
    auto target = std::find_if(boxes.begin(), boxes.end(),
                               [&](const BoundingBox& b) { return b.element && *b.element == element; });
    if (target == boxes.end())
        return std::nullopt;
    const Rect t = target->frame;
    const Point centre = t.center();
    // As many rows as the target's height fits into the main screen's height, so that a row is about
    // one control high; a target taller than the screen gets one row (the grid needs one).
    int rows = 100;
    if (t.height() > 1)
        if (auto screen = groundingDevices(element.environment())->mainScreen())
            rows = std::max(1, int(std::lround(screen->frame.height() / t.height())));
    const GridMap grid(boxes, rows, 100);
    const auto [row, column] = grid.cellIndex(centre.x, centre.y);
    if (column < 1 || row < 0 || row >= grid.rows)
        return std::nullopt;
    const Kevolax::AXWhere staticText(std::nullopt, std::nullopt, Role::staticText);
    std::optional<UIElement> nearest;
    double distance = std::numeric_limits<double>::infinity();
    for (long long c = 0; c < std::min<long long>(column, grid.cols); ++c)
        for (const auto& box : grid.gridMaps[std::size_t(row)][std::size_t(c)]) {
            if (!box.element || !staticText.satisfy(*box.element, std::nullopt))
                continue;
            const double d = std::hypot(box.frame.midX() - centre.x, box.frame.midY() - centre.y);
            if (d < distance) {
                distance = d;
                nearest = box.element;
            }
        }
    return nearest;
}

std::string UniqueDescription::text() const {
    return anchorText ? conceptText + " " + *anchorText : conceptText;
}

SpatialRelationMap UniqueDescription::relations() const {
    return anchorText ? spatialRelationsByType("right,closest") : SpatialRelationMap{};
}

platform::AxResult<std::optional<UniqueDescription>>
findUniqueDescription(const UIElement& element, const std::vector<UIElement>& among) {
    // One bulk read of the window answers every read below; nothing read here is handed out.
    auto memo = std::make_shared<SearchMemoBackend>(element.backendPtr());
    memo->prefetch(windowOf(element).node());
    struct Seal {
        SearchMemoBackend& memo;
        ~Seal() { memo.seal(); }
    } seal{*memo};

    std::vector<ReadEntry> population;
    population.reserve(among.size() + 1);
    std::optional<std::size_t> targetIndex;
    auto add = [&](const UIElement& e) {
        UIElement read = through(memo, e);
        auto frame = read.frame();
        auto role = read.role();
        population.push_back({read, searchedText(read), frame, role});
    };
    for (const auto& e : among) {
        if (e == element)
            targetIndex = population.size();
        add(e);
    }
    if (!targetIndex) {
        targetIndex = population.size();
        add(element);
    }
    auto described = shortestForm(population, population[*targetIndex]);
    // An element whose texts went unread could share the target's label or lie nearer its anchor.
    if (auto unanswered = memo->unansweredRead())
        return std::unexpected(*unanswered);
    return described;
}

std::optional<std::string> shortestUniqueDescription(const UIElement& element,
                                                     const std::vector<UIElement>& among) {
    // The label's description, named with the element's role word in place of the label's.
    auto label = gridLabelOnTheLeft(element, among);
    if (!label)
        return std::nullopt;
    return replaceAll(computeElementDescription(*label), "statictext",
                      normalizedRoleText(element.role().value_or("")));
}

} // namespace kv::agent

/*
 * Narrows the candidates of a concept search to those worth returning. selectCandidates keeps the
 * best-scored ones, applies the relations to the anchor, then the rank, window and description
 * rules, may let the page break ties, and hands the remainder to one of three strategies that
 * weigh description length, distance and place. Each step sees only what the previous one left, so
 * the order of steps affects the outcome. The strategies leave their input unchanged, return
 * copies and log the result.
 */
#include "agent/Perception/Grounding/CandidateSelection.h"

#include "agent/Perception/Grounding/CandidateFilter.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "llm/Log.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace kv::agent {

namespace {

// Indexed by the enum's value in both directions, so the order here must match the declaration of
// CandidateSelectionStrategy.
constexpr std::array<std::string_view, 3> kStrategyNames = {"pareto", "priorLengthDistance",
                                                            "kShortestDescription"};

std::size_t descLength(const Candidate& c) {
    // Counts characters as a reader sees them, so accents or emoji built from several code points
    // do not make a description longer.
    return graphemeClusters(c.desc).size();
}

void printSet(const std::string& header, const std::vector<Candidate>& set) {
    std::string text = header;
    for (const auto& c : set)
        text += "\n" + c.printedForm();
    text += "\n=====";
    llm::printLine(text);
}

// With a prior, only candidates at exactly the same height (top, bottom) or the same horizontal
// place (left, right) can be weighed against each other; otherwise neither can remove the other
// from the Pareto set.
bool comparable(const Candidate& a, const Candidate& b, ConceptLocationPrior prior) {
    switch (prior) {
    case ConceptLocationPrior::top:
    case ConceptLocationPrior::bottom:
        return a.y == b.y;
    case ConceptLocationPrior::left:
    case ConceptLocationPrior::right:
        return a.x == b.x;
    case ConceptLocationPrior::none:
        break;
    }
    return true;
}

bool dominates(const Candidate& a, std::size_t lenA, const Candidate& b, std::size_t lenB,
               ConceptLocationPrior prior) {
    if (!comparable(a, b, prior))
        return false;
    if (!(a.distance <= b.distance && lenA <= lenB))
        return false;
    // One of the two values must be strictly better. With lengths 11 and 15 and distances 50 and
    // 80 the first dominates; with distances 50 and 30 neither does, and exact equals leave each
    // other alone.
    return lenA < lenB || a.distance < b.distance;
}

// Smaller is nearer the side the prior names; the same for every candidate without one.
double priorKey(const Candidate& c, ConceptLocationPrior prior) {
    switch (prior) {
    case ConceptLocationPrior::top:
        return c.y;
    case ConceptLocationPrior::bottom:
        // Negated so that ascending order puts the lowest on screen first: y 700 and y 90 give
        // -700 and -90.
        return -c.y;
    case ConceptLocationPrior::left:
        return c.x;
    case ConceptLocationPrior::right:
        return -c.x;
    case ConceptLocationPrior::none:
        break;
    }
    return 0;
}

} // namespace

std::string_view toString(CandidateSelectionStrategy strategy) {
    return kStrategyNames[std::size_t(strategy)];
}

std::optional<CandidateSelectionStrategy> candidateSelectionStrategyFromString(std::string_view text) {
    for (std::size_t i = 0; i < kStrategyNames.size(); ++i)
        if (kStrategyNames[i] == text)
            return CandidateSelectionStrategy(i);
    return std::nullopt;
}

RelationResult selectCandidates(const std::vector<Candidate>& candidates, const SpatialRelationMap& relations,
                                const std::optional<UIElement>& anchor, ConceptLocationPrior prior,
                                CandidateSelectionStrategy strategy, const std::optional<Rect>& window,
                                const PressProbe& askPage) {
    if (candidates.empty())
        return std::vector<Candidate>{};
    // The maximum is a copy of one of the scores, so the exact comparison below finds at least one
    // candidate.
    double best = candidates.front().score;
    for (const auto& c : candidates)
        best = std::max(best, c.score);
    std::vector<Candidate> list;
    for (const auto& c : candidates)
        if (c.score == best)
            list.push_back(c);

    // Without an anchor the relations are ignored, not reported as an error.
    if (anchor) {
        // Every relation is measured from the anchor's frame; without one, none can hold.
        if (!relations.empty() && !anchor->frame())
            return std::unexpected(RelationError::anchorWithoutFrame);
        if (auto it = relations.find(SpatialRelationType::positional); it != relations.end()) {
            llm::printLine("Filter by positional relation: " + std::string(toString(it->second)));
            auto kept = filterByPositionalRelation(list, *anchor, it->second);
            if (!kept)
                return kept;
            list = std::move(*kept);
        }
        if (auto it = relations.find(SpatialRelationType::inclusion); it != relations.end()) {
            llm::printLine("Filter by inclusion relation: " + std::string(toString(it->second)));
            auto kept = filterByInclusionRelation(list, *anchor, it->second);
            if (!kept)
                return kept;
            list = std::move(*kept);
        }
        // Runs last, on candidates that already satisfy the other relations, and without the
        // anchor argument that the other two filters take.
        if (auto it = relations.find(SpatialRelationType::distance); it != relations.end()) {
            llm::printLine("Filter by distance relation: " + std::string(toString(it->second)));
            list = filterByDistanceRelation(list, it->second);
        }
    }

    // An element labelled exactly as the concept outranks one whose longer label merely contains
    // its words ("File" is the menu, not "Replace File…", however short that button's description),
    // which outranks one that matched only through its context (a page title over every element);
    // at one level a control outranks static text (a field over the text of its label).
    list = keepBestRanked(std::move(list));
    // Comes after the ranking, so a lower-ranked element in view cannot push out a better-named
    // one below the fold; the window only decides within the best rank.
    if (window)
        list = preferInWindow(std::move(list), *window);

    // One candidate per description. With a location prior, same-described but distinct elements
    // stay: telling them apart by their place is what the prior is for (only the very same
    // element reached twice is dropped).
    std::vector<Candidate> unique;
    // The first candidate in list order stands for its description, so the order kept by the
    // earlier steps decides which of several equals survives.
    for (const auto& c : list) {
        const bool seen = std::any_of(unique.begin(), unique.end(), [&](const Candidate& u) {
            return prior == ConceptLocationPrior::none ? u.desc == c.desc : u.elem == c.elem;
        });
        if (!seen)
            unique.push_back(c);
    }
    // Texts that tie (a sender's name quoted above an inbox and the same name in the mail's row):
    // the page is asked which of them takes a press.
    if (askPage && worthAskingThePage(unique))
        unique = preferPressable(std::move(unique), askPage(unique));

    switch (strategy) {
    case CandidateSelectionStrategy::pareto:
        return paretoSet(unique, prior);
    case CandidateSelectionStrategy::priorLengthDistance:
        return ruleBasedSelection(unique, prior);
    case CandidateSelectionStrategy::kShortestDescription:
        return shortestDescCandidates(unique, 5, prior);
    }
    return unique;
}

// Keeps the candidates that no other dominates, building the set one by one. Dropping a member
// needs no second look later: whatever dominates it also dominates all that it dominated.
std::vector<Candidate> paretoSet(const std::vector<Candidate>& candidates, ConceptLocationPrior prior) {
    std::vector<std::pair<Candidate, std::size_t>> set;
    for (const auto& c : candidates) {
        const std::size_t len = descLength(c);
        const bool dominated = std::any_of(set.begin(), set.end(), [&](const auto& m) {
            return dominates(m.first, m.second, c, len, prior);
        });
        if (dominated)
            continue;
        std::erase_if(set, [&](const auto& m) { return dominates(c, len, m.first, m.second, prior); });
        set.emplace_back(c, len);
    }
    std::vector<Candidate> out;
    for (auto& m : set)
        out.push_back(std::move(m.first));
    if (out.empty())
        llm::printLine("Pareto set is empty");
    else
        printSet("=====\nFinal pareto set of candidates:", out);
    return out;
}

// With a prior, place alone decides: top keeps the candidates of the smallest y, however long
// their descriptions or far the pointer. Without one, the shortest descriptions win and distance
// breaks the tie.
std::vector<Candidate> ruleBasedSelection(const std::vector<Candidate>& candidates,
                                          ConceptLocationPrior prior) {
    std::vector<Candidate> out;
    if (!candidates.empty()) {
        // Needs a non-empty list, as it starts from front(). All candidates that share the extreme
        // value are kept, so more than one can come back.
        auto keepExtreme = [&](auto key, bool smallest) {
            double extreme = key(candidates.front());
            for (const auto& c : candidates)
                extreme = smallest ? std::min(extreme, key(c)) : std::max(extreme, key(c));
            std::vector<Candidate> kept;
            for (const auto& c : candidates)
                if (key(c) == extreme)
                    kept.push_back(c);
            return kept;
        };
        auto y = [](const Candidate& c) { return c.y; };
        auto x = [](const Candidate& c) { return c.x; };
        switch (prior) {
        case ConceptLocationPrior::top:
            out = keepExtreme(y, true);
            break;
        case ConceptLocationPrior::bottom:
            out = keepExtreme(y, false);
            break;
        case ConceptLocationPrior::left:
            out = keepExtreme(x, true);
            break;
        case ConceptLocationPrior::right:
            out = keepExtreme(x, false);
            break;
        case ConceptLocationPrior::none: {
            out = keepExtreme([](const Candidate& c) { return double(descLength(c)); }, true);
            // Lengths 11, 11 and 15 at distances 80, 40 and 10 give the candidate at 40: the
            // closest one has already lost on length.
            if (out.size() > 1) {
                double nearest = out.front().distance;
                for (const auto& c : out)
                    nearest = std::min(nearest, c.distance);
                // Infinite distances equal each other, so if none of those left has a finite
                // distance, all of them stay.
                std::erase_if(out, [&](const Candidate& c) { return c.distance != nearest; });
            }
            break;
        }
        }
    }
    if (out.empty())
        llm::printLine("ruleBasedSelection set is empty");
    else
        printSet("=====\nFinal candidates selected by rules:", out);
    return out;
}

// Sorts by place first and length second, so with a prior a shorter description helps only among
// candidates at the same place; without one priorKey is 0 for all and length alone decides.
std::vector<Candidate> shortestDescCandidates(const std::vector<Candidate>& candidates, std::size_t k,
                                              ConceptLocationPrior prior) {
    std::vector<std::tuple<double, std::size_t, const Candidate*>> sorted;
    for (const auto& c : candidates)
        sorted.emplace_back(priorKey(c, prior), descLength(c), &c);
    // Stable and without comparing the pointers, so ties keep their input order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    const std::size_t n = std::min(sorted.size(), k);
    std::vector<Candidate> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(*std::get<2>(sorted[i]));
    if (n == 0)
        llm::printLine("shortestDescCandidates set is empty");
    else
        printSet("=====\n" + std::to_string(n) + " candidates with shortest desc length:", out);
    return out;
}

} // namespace kv::agent

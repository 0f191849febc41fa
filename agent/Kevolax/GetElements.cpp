/*
 * Finds elements in a window's accessibility tree by role, description, position relative to other
 * elements, and rank. getElements does the main work as a funnel: it reads the subtree in bulk
 * into a memo, searches it by role, and narrows the candidates step by step, fetching further
 * attributes in batches only for those still needed. It then orders the survivors and gives them
 * as elements, a dictionary, a list of keys or one string. The dictionary, the list and the string
 * share descriptionKey with the per-role dictionary at the end. The smaller searches after
 * getElements work without the memo.
 */
#include "agent/Kevolax/GetElements.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/BoundingBox.h"
#include "agent/Kevolax/FrontPage.h"
#include "agent/Kevolax/SimpleTree.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Utilities/BoWPairedJaccard.h"
#include "agent/element/GroundingServices.h"
#include "agent/element/SearchMemoBackend.h"
#include "agent/element/TreeWalk.h"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_set>

namespace kv::agent::Kevolax {

// getElementsReturnTypeFromString compares against these strings, so changing one also changes the
// text that is accepted as input.
std::string_view toString(GetElementsReturnType type) {
    switch (type) {
    case GetElementsReturnType::string:
        return "string";
    case GetElementsReturnType::stringArray:
        return "stringArray";
    case GetElementsReturnType::strToElemDict:
        return "strToElemDict";
    case GetElementsReturnType::elementArray:
        return "elementArray";
    }
    return "";
}

// The comparison is exact, so "StringArray" gives no value. A new enumerator has to be added to
// this list as well as to the switch above, or its name won't be recognised.
std::optional<GetElementsReturnType> getElementsReturnTypeFromString(std::string_view text) {
    for (auto t : {GetElementsReturnType::string, GetElementsReturnType::stringArray,
                   GetElementsReturnType::strToElemDict, GetElementsReturnType::elementArray})
        if (toString(t) == text)
            return t;
    return std::nullopt;
}

namespace {

constexpr const char* kNoRoot = "getElementsGeneral: root was not given, and unable to get focused window";

// Gives an empty result that still holds the alternative the caller asked for, so that "nothing
// matched" has the requested shape and stays distinct from the absent result that means "no root".
GetElementsResult emptyOf(GetElementsReturnType type) {
    switch (type) {
    case GetElementsReturnType::string:
        return std::string();
    case GetElementsReturnType::stringArray:
        return std::vector<std::string>{};
    case GetElementsReturnType::strToElemDict:
        return DescriptionMap{};
    case GetElementsReturnType::elementArray:
        return std::vector<UIElement>{};
    }
    return std::vector<UIElement>{};
}

// Share of the query's pieces found among the description's.
double shareFound(const std::vector<std::string>& query, const std::vector<std::string>& description) {
    // Sets make repeated pieces count once, and extra pieces in the description cost nothing. The
    // query save, save, file against the description save, as gives 1 of 2, so 0.5.
    const std::set<std::string> q(query.begin(), query.end());
    // Without this an empty query would divide zero by zero.
    if (q.empty())
        return 0;
    const std::set<std::string> d(description.begin(), description.end());
    size_t common = 0;
    for (const auto& piece : q)
        common += d.count(piece);
    return double(common) / double(q.size());
}

// Keeps the candidates that tie for the best score, provided that score is above the threshold.
// Scores 0.5, 1 and 1 with threshold 0.4 keep the last two; with threshold 1 none remains, because
// the comparison is strict.
std::vector<UIElement> filterByDescription(const std::vector<UIElement>& candidates, const std::string& query,
                                           double threshold) {
    // A query without words ("?", "…") is a label made of punctuation: it is matched on symbols.
    auto q = BoWPairedJaccard::tokenize(query);
    // Decided once from the query, so that all candidates are scored on the same scale and their
    // scores can be compared.
    const bool bySymbols = q.empty();
    if (bySymbols)
        q = symbolRuns(query);
    std::vector<double> scores;
    scores.reserve(candidates.size());
    double best = 0;
    for (const auto& c : candidates) {
        const std::string description = c.overallDescription();
        scores.push_back(bySymbols ? shareFound(q, symbolRuns(description))
                                   : descriptionScore(q, description));
        best = std::max(best, scores.back());
    }
    // Testing doubles for equality works here because best is a copy of one of the stored scores,
    // or the initial 0. The output keeps the order of the candidates.
    std::vector<UIElement> out;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (scores[i] > threshold && scores[i] == best)
            out.push_back(candidates[i]);
    return out;
}

// Each box keeps its element, which is how getElements gets from the solved boxes back to
// elements.
std::vector<BoundingBox> boxesOf(const std::vector<UIElement>& elements) {
    std::vector<BoundingBox> out;
    out.reserve(elements.size());
    for (const auto& e : elements)
        out.emplace_back(e);
    return out;
}

// Applies one ordering at most: a horizontal rank wins over a vertical one, and either wins over
// sortBy. A rank picks a single element, while sortBy keeps them all.
std::vector<UIElement> rankOrSort(std::vector<UIElement> accepted, const GetElementsArguments& args) {
    struct Keyed {
        UIElement element;
        double midX, midY;
    };
    std::vector<Keyed> keyed;
    for (auto& e : accepted) {
        // The frame is read before the element is moved away in the next statement. An element
        // without a frame counts as an empty rectangle.
        Rect f = e.frame().value_or(Rect());
        keyed.push_back({std::move(e), f.midX(), f.midY()});
    }
    auto pick = [&](long long rank, bool horizontal) {
        // The sort is stable, so elements with equal midpoints keep their search order and a rank
        // gives the same element on each run over the same input.
        std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
            return horizontal ? a.midX < b.midX : a.midY < b.midY;
        });
        // Ranks count from 1; 0, negative and too-large ranks give an empty list.
        if (rank < 1 || size_t(rank) > keyed.size())
            return std::vector<UIElement>{};
        // With midpoints 30, 10 and 20 across, horizontal rank 2 sorts them to 10, 20, 30 and
        // picks the one at 20.
        return std::vector<UIElement>{keyed[size_t(rank - 1)].element};
    };
    if (args.horizontalRank)
        return pick(*args.horizontalRank, true);
    if (args.verticalRank)
        return pick(*args.verticalRank, false);
    // Any other text in sortBy leaves the elements in the order they came in.
    if (args.sortBy == "y" || args.sortBy == "x") {
        const bool byX = args.sortBy == "x";
        std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
            return byX ? a.midX < b.midX : a.midY < b.midY;
        });
    }
    std::vector<UIElement> out;
    for (auto& k : keyed)
        out.push_back(std::move(k.element));
    return out;
}

std::optional<UIElement> focusedWindowOfFront(const AgentEnvironment& environment) {
    return getFocusedWindowElement(environment, std::nullopt);
}

// The root read through the bulk-read backend, keeping what the caller's handle holds beyond the
// live element: its frame and parent overrides and its snapshot.
UIElement throughMemo(const UIElement& root, std::shared_ptr<SearchMemoBackend> memo) {
    UIElement rebound(std::move(memo), root.environmentPtr(), root.node());
    rebound.setNewFrame(root.newFrame());
    rebound.setEstrangedParent(root.estrangedParent());
    rebound.setBackup(root.backup());
    return rebound;
}

// The description's parts, read for the candidates: a call per node each.
const std::vector<std::string>& descriptionRest() {
    static const std::vector<std::string> names{"AXTitle", "AXDescription", "AXHelp", "AXValue",
                                                "AXPlaceholderValue"};
    return names;
}

const std::vector<std::string>& frames() {
    static const std::vector<std::string> names{"AXFrame"};
    return names;
}

// A page's text between its elements is read as static text children. A query that can return no
// static text, and reads no neighbours for descriptions, never looks at them: it skips their reads.
platform::PrefetchSpec::TextRuns textRunsFor(const GetElementsArguments& args) {
    // An empty role list puts no limit on the role, so static text may be among the results.
    auto mayBeText = [](const std::vector<Role>& roles) {
        return roles.empty() || std::find(roles.begin(), roles.end(), Role::staticText) != roles.end();
    };
    // Anchors are searched for in the tree only when a relation is given without explicit anchor
    // elements; static text matters then if the anchor role is open or is static text itself.
    const bool anchorsMayBeText = !args.spatialRelation.empty() && args.anchorElements.empty() &&
                                  (!args.anchorRole || *args.anchorRole == Role::staticText);
    // Shapes other than elementArray build keys from descriptions, which may draw on neighbouring
    // text. A query for buttons without a relation skips the text runs as elementArray and
    // includes them as string.
    if (mayBeText(args.elementRoles) || anchorsMayBeText ||
        args.returnType != GetElementsReturnType::elementArray)
        return platform::PrefetchSpec::TextRuns::include;
    return platform::PrefetchSpec::TextRuns::skip;
}

// Reads names for the elements in one batch, into the search's memo.
void readForCandidates(SearchMemoBackend& memo, const std::vector<UIElement>& elements,
                       const std::vector<std::string>& names) {
    // Nothing is returned: the values reach the caller through later reads of the same elements,
    // which the memo answers. Elements with a snapshot and null handles are left out, and an empty
    // batch makes no call.
    std::vector<platform::NodeHandle> nodes;
    nodes.reserve(elements.size());
    for (const auto& e : elements)
        if (!e.hasBackup() && !e.node().isNull())
            nodes.push_back(e.node());
    if (!nodes.empty())
        memo.fill(nodes, names);
}

// A linear scan for every element visited, which suits the short list of pages behind the front
// one.
bool isAmong(const UIElement& element, const std::vector<UIElement>& elements) {
    return std::find(elements.begin(), elements.end(), element) != elements.end();
}

// Breadth-first, the root first, leaving out the skipped subtrees.
std::vector<UIElement> searchSkipping(const UIElement& root, const Constraint& constraint,
                                      const std::vector<UIElement>& skipped) {
    if (skipped.empty())
        return breadthFirstSearchElements(root, constraint);
    std::vector<UIElement> result;
    forEachBreadthFirst(root, [&](const UIElement& element, int depth) {
        // This test comes before the constraint, so a skipped page is itself left out along with
        // its subtree.
        if (isAmong(element, skipped))
            return WalkStep::skipChildren;
        if (constraint.satisfy(element, depth))
            result.push_back(element);
        // The walk goes on below a match too, so matching elements nested in one another are all
        // found.
        return WalkStep::descend;
    });
    return result;
}

} // namespace

// Pieces are compared as whole strings, so queryWords should come from the same
// BoWPairedJaccard::tokenize that splits the description here.
double descriptionScore(const std::vector<std::string>& queryWords, const std::string& description) {
    return shareFound(queryWords, BoWPairedJaccard::tokenize(description));
}

// Splits a text into its runs of characters that are neither letters, digits, white space nor
// control characters: "a ++ b?" gives "++" and "?". Text made only of words gives an empty list.
std::vector<std::string> symbolRuns(std::string_view text) {
    std::vector<std::string> runs;
    std::string current;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        // The number of bytes left is passed so that a character cut off at the end is reported as
        // invalid and not read past the end. The check comes before p moves on, since the step to
        // the next character trusts the lead byte.
        const gunichar c = g_utf8_get_char_validated(p, gssize(text.data() + text.size() - p));
        if (c == gunichar(-1) || c == gunichar(-2))
            break; // not UTF-8 from here on
        const char* next = g_utf8_next_char(p);
        if (g_unichar_isalnum(c) || g_unichar_isspace(c) || g_unichar_iscntrl(c)) {
            if (!current.empty())
                runs.push_back(std::move(current));
            // A moved-from string has an unspecified value; clearing it makes sure the next run
            // starts empty.
            current.clear();
        } else {
            current.append(p, size_t(next - p));
        }
    }
    // A run that reaches the end of the text, or the first invalid byte, has no separator after it
    // to store it.
    if (!current.empty())
        runs.push_back(std::move(current));
    return runs;
}

// The element's own text decides first. Neighbours in pool are consulted only when description,
// title and value are all missing or empty, and if they yield nothing the overall description is
// used after all.
std::string descriptionKey(const UIElement& element, bool useNeighbor, const std::vector<UIElement>& pool) {
    auto nonEmpty = [](const std::optional<std::string>& s) { return s && !s->empty(); };
    if (nonEmpty(element.description()) || nonEmpty(element.title()) || nonEmpty(element.value()))
        return element.overallDescription();
    if (useNeighbor)
        if (auto unique = groundingServices(element.environment())->shortestUniqueDescription(element, pool))
            return *unique;
    return element.overallDescription();
}

// The result is absent only when there is no root to search. A search that finds nothing gives an
// empty result in the requested shape.
std::optional<GetElementsResult> getElements(const AgentEnvironment& environment,
                                             const GetElementsArguments& args) {
    // 1. Root.
    std::optional<UIElement> root = args.root;
    if (!root)
        root = focusedWindowOfFront(environment);
    if (!root) {
        g_message("%s", kNoRoot);
        return std::nullopt;
    }
    // One search reads every element's role and description many times over: read the subtree in bulk
    // first and answer from what came back. The bulk read asks only for what it gives without a call
    // per node, names apart; descriptions and frames are read for the candidates left.
    // Sealing at the end makes the elements handed out read live.
    auto memo = std::make_shared<SearchMemoBackend>(root->backendPtr());
    // This has to come before pagesBehind and the first search, which read the role of every node
    // they visit and would otherwise make a call for each.
    memo->prefetch(root->node(), SearchMemoBackend::treeFacts(), textRunsFor(args));
    // A guard and not a plain call at the end, because the function has several returns. It is
    // declared after memo and so is destroyed first, while the memo still exists.
    struct SealOnExit {
        SearchMemoBackend& memo;
        ~SealOnExit() { memo.seal(); }
    } sealOnExit{*memo};
    // Kept so that step 5 can hand back the caller's own handle when the root is itself a match.
    const UIElement callersRoot = *root;
    root = throughMemo(callersRoot, memo);
    // The focused window is searched whole, chrome included, but for the pages of a browser's tabs
    // behind the one in front: they keep their places in the tree, laid under the front page.
    const std::vector<UIElement> behind = args.root ? std::vector<UIElement>{} : pagesBehind(*root);
    // The searches for candidates and for anchors both go through this, and step 7 skips the same
    // pages when it gathers neighbours. A page behind the front one can therefore neither match,
    // serve as a searched anchor nor describe an element.
    auto search = [&](const Constraint& constraint) { return searchSkipping(*root, constraint, behind); };

    // 2. Candidates by role, breadth-first.
    std::vector<AXWhere> roleConditions;
    for (Role r : args.elementRoles)
        roleConditions.emplace_back(std::nullopt, std::nullopt, r);
    std::vector<UIElement> candidates = search(*Constraint::reduceOr(roleConditions));

    // 3. Description words.
    if (!args.elemOverallDescription.empty()) {
        // filterByDescription asks each candidate for its overall description, so the parts are
        // fetched together just before it runs.
        readForCandidates(*memo, candidates, descriptionRest());
        candidates = filterByDescription(candidates, args.elemOverallDescription, args.threshold);
    }

    // 4. Spatial relation to anchors.
    if (candidates.size() >= 2 && !args.spatialRelation.empty()) {
        // With fewer than two candidates this step is passed over: a lone candidate is returned
        // whether or not it stands in the relation.
        auto relations = getSpatialRelations(args.spatialRelation);
        std::vector<BoundingBox> anchors;
        // Anchors given by the caller are used as they are, and the anchor role and description
        // are then ignored.
        if (!args.anchorElements.empty()) {
            anchors = boxesOf(args.anchorElements);
        } else {
            AXWhere anchorCondition(std::nullopt, std::nullopt, args.anchorRole);
            std::vector<UIElement> found;
            if (!args.anchorOverallDescription.empty()) {
                // The description is matched on the anchors of that role, read for them first.
                AXWhere byRole(std::nullopt, std::nullopt, args.anchorRole);
                readForCandidates(*memo, search(*Constraint::where(byRole)), descriptionRest());
                anchorCondition.languageDescription(ConstraintOperator::contains,
                                                    args.anchorOverallDescription, true);
            }
            found = search(*Constraint::where(anchorCondition));
            readForCandidates(*memo, found, frames());
            anchors = boxesOf(found);
        }
        readForCandidates(*memo, candidates, frames());
        auto solved = BoundingBox::solveRelationships(boxesOf(candidates), anchors, relations);
        // An empty outcome ends the query here, and the guard above still seals the memo.
        if (solved.empty()) {
            g_message("getElementGeneral: no candidates found after solving relations");
            return emptyOf(args.returnType);
        }
        // A candidate that stands in the relation to two anchors has two entries in solved and is
        // added twice. The duplicate check in step 5 brings it back to one if its height is not
        // zero.
        candidates.clear();
        for (const auto& box : solved)
            if (box.element)
                candidates.push_back(*box.element);
    }

    // 5. Frames and duplicates.
    readForCandidates(*memo, candidates, frames());
    readForCandidates(*memo, candidates, descriptionRest()); // the duplicate key is the description
    std::vector<UIElement> accepted;
    std::unordered_set<BoxWithDesc, BoxWithDescHash> seen;
    for (const auto& e : candidates) {
        // An element whose frame can't be read has no place to rank or compare, so it is dropped
        // from the result.
        auto f = e.frame();
        if (!f)
            continue;
        // Two elements are duplicates when position, size and overall description all agree, as
        // with a wrapper and its content of the same extent. The first in candidate order stays,
        // which without a spatial step is the one higher in the tree.
        BoxWithDesc key{f->minX(), f->minY(), f->width(), f->height(), e.overallDescription()};
        // Elements of zero height are exempt: several with the same key are all kept.
        if (f->height() != 0 && seen.count(key))
            continue;
        // The root comes back as the caller's own handle.
        accepted.push_back(e.sameObject(*root) ? callersRoot : e);
        seen.insert(std::move(key));
    }

    // 6. Rank or order.
    accepted = rankOrSort(std::move(accepted), args);

    // 7. Result shape.
    if (args.returnType == GetElementsReturnType::elementArray)
        return GetElementsResult(std::move(accepted));
    // Holds elements of every role, not just the matches, because any of them may serve to
    // describe a match that has no text.
    std::vector<UIElement> pool;
    collectDescendantsSkipping(*root, behind, pool);
    auto nonEmpty = [](const std::optional<std::string>& s) { return s && !s->empty(); };
    // Reading the texts of the whole pool is a large batch, so it is done only if some accepted
    // element needs its neighbours. The condition inside repeats the one in descriptionKey; the
    // two must stay in step, or the neighbours would be read one by one.
    if (args.useNeighborForMissingDescription &&
        std::any_of(accepted.begin(), accepted.end(), [&](const auto& e) {
            return !nonEmpty(e.description()) && !nonEmpty(e.title()) && !nonEmpty(e.value());
        }))
        readForCandidates(*memo, pool, descriptionRest()); // neighbours describe it
    DescriptionMap map;
    // When two elements share a key the later one replaces the earlier, so two buttons keyed "OK"
    // leave one entry, and the map can be smaller than accepted.
    for (const auto& e : accepted)
        map.insert_or_assign(descriptionKey(e, args.useNeighborForMissingDescription, pool), e);
    if (args.returnType == GetElementsReturnType::strToElemDict)
        return GetElementsResult(std::move(map));
    // The list and the joined string are taken from the map, so they hold each key once and follow
    // the map's iteration order.
    std::vector<std::string> keys;
    for (const auto& [key, _] : map)
        keys.push_back(key);
    if (args.returnType == GetElementsReturnType::stringArray)
        return GetElementsResult(std::move(keys));
    std::string joined;
    // The separator goes in front of every key but the first: "A" and "B" give "A;B", and a single
    // key stands alone.
    for (size_t i = 0; i < keys.size(); ++i)
        joined += (i ? ";" : "") + keys[i];
    return GetElementsResult(std::move(joined));
}

// The result is not converted, so arguments must ask for elementArray. Another return type gives
// an empty list, just as a missing root or a search without matches does.
std::vector<UIElement> getElementArray(const AgentEnvironment& environment,
                                       const GetElementsArguments& arguments) {
    auto result = getElements(environment, arguments);
    if (!result)
        return {};
    if (auto* list = std::get_if<std::vector<UIElement>>(&*result))
        return *list;
    return {};
}

// Gives the match nearest to the root, the root itself included; on the same level the one met
// first wins.
std::optional<UIElement> breadthFirstSearchElement(const UIElement& root, const AXWhere& condition,
                                                   std::optional<long long> maxIter) {
    std::optional<UIElement> found;
    WalkOptions options;
    // A negative limit is raised to 0, since converting it to the unsigned size would turn it into
    // a huge one. Without a limit the walk keeps its default node cap.
    if (maxIter)
        options.maxNodes = std::size_t(std::max(0LL, *maxIter));
    forEachBreadthFirst(
        root,
        [&](const UIElement& element, int depth) {
            if (!condition.satisfy(element, depth))
                return WalkStep::descend;
            found = element;
            // Stopping here saves the rest of the walk and keeps a later match from overwriting
            // found.
            return WalkStep::stop;
        },
        options);
    return found;
}

// Searches the focused window directly, so unlike getElements it also goes through the pages of
// tabs behind the front one. Without a window it logs a message and gives an empty list.
std::vector<UIElement> getAllElementFromCurrentApplication(const AgentEnvironment& environment) {
    auto window = focusedWindowOfFront(environment);
    if (!window) {
        g_message("%s", kNoRoot);
        return {};
    }
    return breadthFirstSearchElements(*window, *Constraint::make());
}

// Maps descriptions to the elements of one role in the focused window, or in its web content alone
// when inWebpage is set. Without a window the map is empty and nothing is logged. Elements with
// equal descriptions share one entry, held by the last of them.
DescriptionMap getDescToElemDictForRole(const AgentEnvironment& environment, Role role, bool inWebpage) {
    DescriptionMap map;
    auto window = focusedWindowOfFront(environment);
    if (!window)
        return map;
    // Collected without regard to role, since descriptionKey needs the other elements to tell an
    // unlabelled one apart; the role is tested afterwards.
    std::vector<UIElement> pool;
    if (inWebpage)
        groundingServices(environment)->collectWebContentElements(*window, false, pool);
    else
        collectDescendants(*window, 0, pool);
    AXWhere condition(std::nullopt, std::nullopt, role);
    // The pool is a flat list in which the depth of an element is no longer known, so none is
    // passed to the condition.
    for (const auto& e : pool)
        if (condition.satisfy(e, std::nullopt))
            map.insert_or_assign(descriptionKey(e, true, pool), e);
    return map;
}

} // namespace kv::agent::Kevolax

/*
 * Reads table cells through the accessibility tree and offers each lookup both as a plain function
 * and as a script primitive. The primitives turn a Dictionary into typed arguments, call the
 * function and wrap its result in a Value. A cell's text is searched for in its subtree, so value
 * and label lookups share one bounded walk. The header and column lookups start from the cells of
 * the focused window and report through an OutcomeV2 that begins as a failure and is raised only
 * as steps succeed. The column lookup also needs the environment's filterElements and
 * resolveElement callbacks.
 */
#include "agent/ActionSpace/Primitives/CellPrimitives.h"

#include "agent/ActionSpace/Primitives/ArgumentReader.h"
#include "agent/ActionSpace/Primitives/ElementValues.h"
#include "agent/ActionSpace/Primitives/MessageText.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/ValueText.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/element/TreeWalk.h"

#include <algorithm>
#include <functional>

namespace kv::agent {

namespace {

// Breadth first from the cell, at most kCellWalkLimit elements; the first non-empty text.
std::string firstText(const UIElement& cell,
                      const std::function<std::optional<std::string>(const UIElement&)>& read) {
    // Stays empty when no examined element has text, so a caller cannot tell a cell without text
    // from one whose text lies beyond the walk limit.
    std::string found;
    forEachBreadthFirst(cell,
                        [&](const UIElement& element, int) {
                            auto text = read(element);
                            // Missing and empty text are treated alike: the search goes on, so an
                            // empty string on the cell itself does not hide the text of a
                            // descendant.
                            if (!text || text->empty())
                                return WalkStep::descend;
                            found = *text;
                            return WalkStep::stop;
                        },
                        {.maxNodes = kCellWalkLimit});
    return found;
}

// Orders by frame centre, along x when horizontal is set and along y otherwise. Centres 30, none,
// 10 come out as 10, 30, none.
std::vector<UIElement> sortedByCentre(std::vector<UIElement> children, bool horizontal) {
    std::vector<std::pair<std::optional<double>, UIElement>> keyed;
    keyed.reserve(children.size());
    for (auto& child : children) {
        // The frame is read once per child, before the child is moved into the pair. Sorting on
        // stored keys keeps the comparisons consistent even if the interface changes meanwhile.
        auto frame = child.frame();
        std::optional<double> key;
        if (frame)
            key = horizontal ? frame->midX() : frame->midY();
        keyed.emplace_back(key, std::move(child));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first && b.first)
            return *a.first < *b.first;
        // Reached when at least one key is missing: a child with a frame precedes one without. Two
        // children without frames compare as equal, which keeps the ordering strict and lets the
        // stable sort leave them in their original order.
        return a.first.has_value() && !b.first.has_value();
    });
    std::vector<UIElement> out;
    out.reserve(keyed.size());
    for (auto& [key, element] : keyed)
        out.push_back(std::move(element));
    return out;
}

// The elements kept by one run of the filter, or none after a message.
std::optional<std::vector<UIElement>> filterCells(const PrimitiveEnvironment& env,
                                                  const std::vector<UIElement>& cells,
                                                  const UIElement& anchor, const char* relation,
                                                  OutcomeV2& outcome) {
    std::optional<Value> answer;
    // With no filter callback the answer stays empty and takes the same "unable to filter" path as
    // a filter that returns no outcome.
    if (env.filterElements) {
        Dictionary arguments;
        arguments.set(std::string("elements"), elementListValue(cells));
        arguments.set(std::string("spatialRelation"), Value(relation));
        arguments.set(std::string("anchorElement"), elementValue(anchor));
        answer = env.filterElements(arguments);
    }
    const OutcomePtr* filtered = answer ? answer->get<OutcomePtr>() : nullptr;
    if (!filtered || !*filtered) {
        outcome.addMessage("unable to filter");
        return std::nullopt;
    }
    // Kept in a local because list points into it and is read until the end of the loop.
    Value typed = (*filtered)->typedReturnValue();
    const List* list = typed.list();
    // The loop below dereferences each item as an ElementPtr without a check of its own, so it
    // depends on this test.
    if (!list || !list->allElements()) {
        outcome.addMessage("unable to get filteredCells");
        return std::nullopt;
    }
    std::vector<UIElement> out;
    for (const auto& item : *list) {
        auto element = env.resolveElement ? env.resolveElement(*item.get<ElementPtr>()) : std::nullopt;
        // One element that cannot be resolved rejects the whole result, so the caller gets no
        // partial column. A missing resolveElement callback has the same effect.
        if (!element) {
            outcome.addMessage("unable to get filteredCells");
            return std::nullopt;
        }
        out.push_back(*element);
    }
    return out;
}

} // namespace

// The row wins when both are given. Cells of a row are ordered left to right by x, cells of a
// column by y.
std::optional<std::vector<UIElement>> GetCells(const std::optional<UIElement>& row,
                                               const std::optional<UIElement>& column) {
    if (row)
        return sortedByCentre(row->children(), true);
    if (column)
        return sortedByCentre(column->children(), false);
    return std::nullopt;
}

std::string GetCellValue(const UIElement& cell) {
    return firstText(cell, [](const UIElement& e) { return e.value(); });
}

std::string GetCellLabel(const UIElement& cell) {
    return firstText(cell, [](const UIElement& e) { return e.description(); });
}

std::optional<std::vector<UIElement>> focusedWindowCells(const AgentEnvironment& environment) {
    Kevolax::GetElementsArguments query;
    query.elementRoles = {Role::cell};
    query.returnType = Kevolax::GetElementsReturnType::elementArray;
    auto result = Kevolax::getElements(environment, query);
    if (!result)
        return std::nullopt;
    // The result can hold other kinds of return value. Anything but the requested element array is
    // reported as none, just like a failed query.
    if (auto* cells = std::get_if<std::vector<UIElement>>(&*result))
        return *cells;
    return std::nullopt;
}

// Looks for each requested value among the window's cells and collects the labels of the matches.
// Labels follow the order of the cells, not of cellValues: asking for "B", "A" where the cell "A"
// comes first gives A's label first. The messages pair each value with its label.
std::shared_ptr<OutcomeV2> GetCellIndices(const AgentEnvironment& environment,
                                          const std::vector<std::string>& cellValues) {
    auto outcome = OutcomeV2::make(OutcomeType::failure, {}, Value(List::strings({})), "[String]");
    std::vector<std::string> remaining = cellValues;
    std::vector<std::string> labels;
    auto cells = focusedWindowCells(environment);
    if (!cells) {
        outcome->addMessage("Unable to get Elements, check if accessibility is on");
        return outcome;
    }
    for (const auto& cell : *cells) {
        if (remaining.empty())
            break;
        std::string value = GetCellValue(cell);
        if (std::find(remaining.begin(), remaining.end(), value) == remaining.end())
            continue;
        std::string label = GetCellLabel(cell);
        labels.push_back(label);
        // Incomplete holds while some values are still missing. For two requested values, the
        // first match moves the result from failure to incomplete and the second moves it to
        // success.
        outcome->setResult(OutcomeType::incomplete);
        outcome->addMessage("found " + value + " at index " + label);
        // Removes every equal entry, so a value requested twice is settled by one cell, and later
        // cells with the same value are skipped.
        std::erase(remaining, value);
        if (remaining.empty()) {
            outcome->setResult(OutcomeType::success);
            outcome->update(OutcomeType::unknown, Value(List::strings(labels)), "[String]");
            outcome->addMessage("All headers found");
            return outcome;
        }
    }
    outcome->update(OutcomeType::unknown, Value(List::strings(labels)), "[String]");
    outcome->addMessage("cells " + quotedList(remaining) + " not found, perhaps they are out of sight");
    return outcome;
}

// Works in two stages: pick an anchor cell by label or by value, then narrow the window's cells to
// those in its column and below it. A non-empty index takes precedence, and when no label equals
// it the lookup ends without trying the header.
std::shared_ptr<OutcomeV2> GetTableColumn(const std::optional<std::string>& header,
                                          const std::optional<std::string>& index,
                                          const PrimitiveEnvironment& env) {
    auto outcome = OutcomeV2::make(OutcomeType::failure, {}, Value(Dictionary()), "dict");
    if (!header && !index) {
        outcome->addMessage("Either index or header string needs to be given");
        return outcome;
    }
    auto cells = focusedWindowCells(env.actingEnvironment());
    if (!cells) {
        outcome->addMessage("Unable to get Elements, check if accessibility is on");
        return outcome;
    }
    std::optional<UIElement> anchor;
    if (index && !index->empty()) {
        for (const auto& cell : *cells)
            if (GetCellLabel(cell) == *index) {
                anchor = cell;
                break;
            }
        if (!anchor) {
            outcome->addMessage("unable to find header with index " + *index);
            return outcome;
        }
    } else if (!header) {
        // Reached when index is an empty string and there is no header; an empty index counts as
        // not given.
        outcome->addMessage("no anchor found");
        return outcome;
    } else {
        outcome->addMessage("finding index of header: " + *header);
        // The comparison is exact and case-sensitive, and the first matching cell in window order
        // becomes the anchor.
        for (const auto& cell : *cells)
            if (GetCellValue(cell) == *header) {
                anchor = cell;
                break;
            }
        if (!anchor) {
            outcome->addMessage("unable to find index");
            return outcome;
        }
    }
    // filterCells writes its own message into the outcome, so a failed stage only has to return
    // it. The second stage takes the first one's result as input, which leaves just the cells that
    // satisfy both relations.
    auto sameColumn = filterCells(env, *cells, *anchor, "sameColumn", *outcome);
    if (!sameColumn)
        return outcome;
    auto below = filterCells(env, *sameColumn, *anchor, "below", *outcome);
    if (!below)
        return outcome;
    Dictionary column;
    for (const auto& cell : *below) {
        // Cells without any text are left out. The others are stored as elements, not as text,
        // under their label, which is "" when none was found.
        if (GetCellValue(cell).empty())
            continue;
        column.set(GetCellLabel(cell), elementValue(cell));
    }
    outcome->addMessage("successfully retrieve column information");
    outcome->setResult(OutcomeType::success);
    outcome->update(OutcomeType::unknown, Value(std::move(column)), "dict");
    return outcome;
}

std::optional<Value> getCellsPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    consoleLine("Primitive getCells args: " + description(Value(arguments)));
    ArgumentReader args(arguments, env.resolveElement);
    auto row = args.element("row");
    auto column = args.element("column");
    auto cells = GetCells(row, column);
    // Only the absence of both a usable row and a usable column gives nothing; a row without
    // children gives an empty list.
    if (!cells)
        return std::nullopt;
    return elementListValue(*cells);
}

std::optional<Value> getCellValuePrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    consoleLine("Primitive getCellValue args: " + description(Value(arguments)));
    ArgumentReader args(arguments, env.resolveElement);
    auto cell = args.element("cell");
    if (!cell)
        return std::nullopt;
    return Value(GetCellValue(*cell));
}

std::optional<Value> getCellLabelPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    consoleLine("Primitive GetCellLabel args: " + description(Value(arguments)));
    ArgumentReader args(arguments, env.resolveElement);
    auto cell = args.element("cell");
    if (!cell)
        return std::nullopt;
    return Value(GetCellLabel(*cell));
}

std::optional<Value> getCellIndicesPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    ArgumentReader args(arguments, env.resolveElement);
    auto values = args.texts("cellValues");
    if (!values)
        return std::nullopt;
    return Value(GetCellIndices(env.actingEnvironment(), *values));
}

std::optional<Value> getTableColumnPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    ArgumentReader args(arguments, env.resolveElement);
    auto header = args.text("header");
    auto index = args.text("index");
    // An argument of the wrong type counts as missing, so an index passed as a number leaves the
    // choice of anchor to the header.
    auto outcome = GetTableColumn(header, index, env);
    if (args.notes().empty())
        return Value(outcome);
    // Say which argument was ignored before what followed from it.
    auto reported = OutcomeV2::make();
    args.reportTo(*reported);
    reported->copy(*outcome);
    return Value(reported);
}

} // namespace kv::agent

#include "agent/Perception/Grounding/TableCells.h"

#include "agent/Perception/Grounding/ConceptGrounding.h"
#include "agent/Perception/Grounding/fake/GroundingFixture.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using Indices = std::vector<std::size_t>;

// A header 100..300 wide over rows of cells; the cells share the header's bottom border line.
TEST(TableCellsTest, CellsUnderAHeaderAreThoseOfItsColumnBelowIt) {
    const Rect header(100, 50, 200, 30);
    struct Case {
        const char* name;
        std::vector<Rect> cells;
        Indices expected;
    };
    const Case cases[] = {
        {"the column's cells, rows down", {Rect(100, 80, 200, 30), Rect(100, 110, 200, 30)}, {0, 1}},
        {"a cell whose top is the header's bottom border", {Rect(100, 79, 200, 30)}, {0}},
        {"cells of the columns beside it", {Rect(0, 80, 100, 30), Rect(300, 80, 100, 30)}, {}},
        {"a cell spanning the header and its neighbour, centred beyond it", {Rect(100, 80, 420, 30)}, {}},
        {"the header row's own cells", {Rect(100, 50, 200, 30), Rect(300, 50, 100, 30)}, {}},
        {"a cell above the header", {Rect(100, 0, 200, 30)}, {}},
        {"a cell with no size", {Rect(150, 80, 0, 0)}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cellsUnderHeader(header, c.cells), c.expected) << c.name;
}

// A cell 100..180 wide and 200..260 high in a table 0..500 by 0..400.
TEST(TableCellsTest, APointIsInTheCellsRowOrColumnOfItsTable) {
    const TableCellPlace place{Rect(100, 200, 80, 60), Rect(0, 0, 500, 400)};
    struct Case {
        const char* name;
        SpatialRelation relation;
        Point point;
        bool expected;
    };
    const Case cases[] = {
        {"row: near the row's top, far to the right", SpatialRelation::sameRow, {450, 205}, true},
        {"row: the row below", SpatialRelation::sameRow, {450, 270}, false},
        {"row: beside the table", SpatialRelation::sameRow, {600, 230}, false},
        {"column: left-aligned far down the column", SpatialRelation::sameColumn, {105, 390}, true},
        {"column: the column beside it", SpatialRelation::sameColumn, {190, 230}, false},
        {"column: below the table", SpatialRelation::sameColumn, {140, 450}, false},
        {"no line for other relations", SpatialRelation::below, {140, 300}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inCellLine(c.relation, c.point, place), c.expected) << c.name;
}

// A page's order sheet as the engine shows it: column headers whose only name is their text, a tall
// row whose cells hold their content at the top, a quantity field left in a wide column, and a
// sentence above the table that holds a header's word; under it a form laid out as a table, its
// fields named only by the column headers above them.
TEST(TableCellsTest, RelationsToColumnHeadersAndRowsFindTheCellsTheyMean) {
    struct Case {
        const char* name;
        const char* conceptText;
        SpatialRelationMap relations;
        const char* anchor; // none when empty
        std::optional<std::vector<std::string>> expected;
    };
    const SpatialRelationMap none;
    const SpatialRelationMap sameRow{{SpatialRelationType::positional, SpatialRelation::sameRow}};
    const SpatialRelationMap closestInColumn{{SpatialRelationType::positional, SpatialRelation::sameColumn},
                                             {SpatialRelationType::distance, SpatialRelation::closest}};
    const Case cases[] = {
        {"a header is found by its text, before a sentence holding the word", "Quantity", none, "",
         std::vector<std::string>{"hqty"}},
        {"a header over a column of data is itself meant", "Price", none, "",
         std::vector<std::string>{"hprice"}},
        {"a header over one unnamed field names the field", "Year", none, "",
         std::vector<std::string>{"yearfield"}},
        {"the cell under a header in the row of an item", "Price", sameRow, "teatext",
         std::vector<std::string>{"teaprice"}},
        {"the field under a header in the row of an item", "Quantity", sameRow, "coffeetext",
         std::vector<std::string>{"coffeeqty"}},
        {"a field left-aligned in a header's column", "text field", closestInColumn, "hqty",
         std::vector<std::string>{"teaqty"}},
        {"a button low in a tall row, beside the item at its top", "Add", sameRow, "teatext",
         std::vector<std::string>{"teaadd"}},
    };
    for (const auto& c : cases) {
        GroundingFixture f("table-page-tree.json");
        const std::optional<UIElement> anchor = *c.anchor ? std::optional(f.at(c.anchor)) : std::nullopt;
        auto found = getElementsForConcept(*f.environment, c.conceptText, c.relations, anchor);
        EXPECT_EQ(found ? std::optional(f.idsOf(*found)) : std::nullopt, c.expected) << c.name;
    }
}

} // namespace
} // namespace kv::agent

// The pure decisions of the AT-SPI backend's reads: which child lists a bulk read can give without a
// call per node, and which nodes a placeholder read goes to.

#include "platform/accessibility/linux/AtspiBackendImpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::platform {
namespace {

NodeHandle accessibleNode(const std::string& name) {
    return NodeHandle(":1.4", "/org/a11y/atspi/accessible/" + name);
}

TEST(AtspiBackendReads, ChildListsComeFromTheListingWhenTheyAreWhole) {
    using Listing = AtspiBackend::Impl::Listing;
    struct Case {
        const char* name;
        std::vector<int> indices; // of the children found, in the order found
        int childCount;           // as the cache says; -1: not said
        Listing listing;
        std::optional<std::size_t> children; // how many, when a list is given
    };
    const Case cases[] = {
        {"the count said and matched", {1, 0}, 2, Listing::partial, 2},
        {"the count said and not matched", {0}, 2, Listing::complete, std::nullopt},
        {"no count, a complete listing", {2, 0, 1}, -1, Listing::complete, 3},
        {"no count, no children in a complete listing", {}, -1, Listing::complete, 0},
        {"no count, a partial listing", {0, 1}, -1, Listing::partial, std::nullopt},
        {"no count, a gap in the indices", {0, 2}, -1, Listing::complete, std::nullopt},
        {"no count, an index not known", {-1}, -1, Listing::complete, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int, NodeHandle>> kids;
        for (int i : c.indices)
            kids.emplace_back(i, accessibleNode(std::to_string(i)));
        auto list = AtspiBackend::Impl::orderedChildren(kids, c.childCount, c.listing);
        ASSERT_EQ(list.has_value(), c.children.has_value()) << c.name;
        if (!list)
            continue;
        ASSERT_EQ(list->size(), *c.children) << c.name;
        for (std::size_t i = 0; i < list->size(); ++i)
            EXPECT_EQ((*list)[i], accessibleNode(std::to_string(i))) << c.name;
    }
}

TEST(AtspiBackendReads, ATableThatManagesItsCellsIsNeverListedWhole) {
    AtspiFacts table;
    table.role = ATSPI_ROLE_TABLE;
    table.states = uint64_t(1) << ATSPI_STATE_MANAGES_DESCENDANTS;
    EXPECT_EQ(AtspiBackend::Impl::listedChildren(table), AtspiBackend::Impl::Listing::partial);
    table.states = 0;
    EXPECT_EQ(AtspiBackend::Impl::listedChildren(table), AtspiBackend::Impl::Listing::complete);
}

TEST(AtspiBackendReads, PlaceholdersAreReadWhereOneCanBe) {
    struct Case {
        const char* name;
        AtspiRole role;
        uint32_t interfaces;
        bool factsKnown;
        bool readsObjectAttributes;
    };
    const Case cases[] = {
        {"a push button", ATSPI_ROLE_PUSH_BUTTON, kAtspiAction, true, false},
        {"a link", ATSPI_ROLE_LINK, kAtspiText | kAtspiHyperlink, true, false},
        {"an entry", ATSPI_ROLE_ENTRY, kAtspiText, true, true},
        {"a password field", ATSPI_ROLE_PASSWORD_TEXT, 0, true, true},
        {"a combo box", ATSPI_ROLE_COMBO_BOX, 0, true, true},
        {"a section one can edit", ATSPI_ROLE_SECTION, kAtspiEditableText, true, true},
        {"a button whose facts are not read yet", ATSPI_ROLE_PUSH_BUTTON, 0, false, true},
    };
    for (const auto& c : cases) {
        AtspiFacts facts;
        facts.role = c.role;
        facts.interfaces = c.interfaces;
        const uint32_t needs = nodeNeeds(kCore | kPlaceholder, c.factsKnown ? &facts : nullptr);
        EXPECT_EQ((needs & kObjAttrs) != 0, c.readsObjectAttributes) << c.name;
        EXPECT_EQ(needs & kPlaceholder, 0u) << c.name;
        EXPECT_NE(needs & kCore, 0u) << c.name;
    }
    // What asks for the object attributes itself keeps them whatever the node.
    AtspiFacts button;
    button.role = ATSPI_ROLE_PUSH_BUTTON;
    EXPECT_NE(nodeNeeds(kCore | kObjAttrs | kPlaceholder, &button) & kObjAttrs, 0u);
}

} // namespace
} // namespace kv::platform

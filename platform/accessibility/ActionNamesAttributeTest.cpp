/*
 * Checks that actionNamesFrom gives back what actionNamesValue encodes, in order, and refuses
 * values of other shapes.
 */
#include "platform/accessibility/ActionNamesAttribute.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

TEST(ActionNamesAttributeTest, OnlyAListOfStringsNamesActions) {
    using Names = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        AxValue value;
        Names expected;
    };
    // An empty list and no list are different answers: no names come back as an optional holding
    // an empty vector, while a lone string, an error or an empty AxValue gives nullopt.
    const Case cases[] = {
        {"names in order", actionNamesValue({"AXPress", "AXShowMenu"}), Names{{"AXPress", "AXShowMenu"}}},
        {"no actions", actionNamesValue({}), Names{std::vector<std::string>{}}},
        {"a single string", AxValue("AXPress"), std::nullopt},
        {"a list with a node", AxValue(AxValue::List{AxValue("AXPress"), AxValue(NodeHandle(":1.2", "/a"))}),
         std::nullopt},
        {"an error value", AxValue(AxError::attributeUnsupported), std::nullopt},
        {"nothing", AxValue(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(actionNamesFrom(c.value), c.expected) << c.name;
}

} // namespace
} // namespace kv::platform

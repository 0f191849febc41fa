/*
 * Checks that attribute, role and action cases survive conversion to a platform name and back,
 * walking the values from zero up to each enum's case count, then pins a few exact spellings and
 * the absent result for unknown names.
 */
#include "agent/element/ElementEnums.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kv::agent {
namespace {

// Every case's platform name reads back as that case, and no two cases share a case name.
template <class Enum, class FromAX> void expectRoundTrip(int count, FromAX fromAX) {
    std::set<std::string_view> names;
    for (int i = 0; i < count; ++i) {
        // Relies on the cases being numbered from 0 without gaps, so that count bounds the walk.
        const Enum value = Enum(i);
        EXPECT_EQ(fromAX(toAX(value)), value) << toAX(value);
        EXPECT_TRUE(toAX(value).starts_with("AX")) << toAX(value);
        EXPECT_TRUE(names.insert(caseName(value)).second) << caseName(value);
    }
}

TEST(ElementEnumsTest, EveryCaseReadsBackFromItsPlatformName) {
    expectRoundTrip<Attribute>(attributeCaseCount, attributeFromAX);
    expectRoundTrip<Role>(roleCaseCount, roleFromAX);
    expectRoundTrip<Action>(actionCaseCount, actionFromAX);
}

TEST(ElementEnumsTest, NamesOfKnownCases) {
    EXPECT_EQ(toAX(Attribute::frame), "AXFrame");
    EXPECT_EQ(caseName(Attribute::domIdentifier), "domIdentifier");
    EXPECT_EQ(toAX(Role::webArea), "AXWebArea");
    // delete is a C++ keyword, hence the trailing underscore, which the case name drops.
    EXPECT_EQ(caseName(Action::delete_), "delete");
    EXPECT_EQ(attributeFromAX("AXNoSuchThing"), std::nullopt);
    EXPECT_EQ(roleFromAX(""), std::nullopt);
}

} // namespace
} // namespace kv::agent

// The page's answer about points is read as one small number per point; any other shape is no answer.

#include "app/control/perception/PagePressProbe.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using agent::PointTakesPress;
using nlohmann::json;

TEST(PagePressProbeTest, AnswersFromTheReply) {
    using T = PointTakesPress;
    struct Case {
        const char* name;
        json value;
        std::size_t count;
        std::vector<T> expected;
    };
    const Case cases[] = {
        {"one number per point", json::parse("[1, 0, -1]"), 3, {T::yes, T::no, T::unknown}},
        {"a short list leaves the rest unknown", json::parse("[0]"), 2, {T::no, T::unknown}},
        {"a longer list than asked is no answer", json::parse("[1, 1, 1]"), 2, {T::unknown, T::unknown}},
        {"entries that are no small whole numbers are unknown",
         json::parse(R"([true, "1", 1.0, 7, [1]])"),
         5,
         {T::unknown, T::unknown, T::unknown, T::unknown, T::unknown}},
        {"no list", json::parse(R"({"0": 1})"), 1, {T::unknown}},
        {"nothing asked", json::parse("[]"), 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pressAnswersFromReply(c.value, c.count), c.expected) << c.name;
}

} // namespace
} // namespace kv::app

// The page's answer about points is read as one small number per point; any other shape is no answer.
// The page's list of its controls is read record by record: a record of another shape is left out, and
// every box is placed on the screen by the view's origin and zoom.

#include "app/control/perception/PagePressProbe.h"
#include "app/control/perception/PageControlsProbe.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using agent::PointTakesPress;
using nlohmann::json;

// The answer keeps the length asked for, whatever the reply holds: two points and the reply [0]
// give no and unknown, while three entries for two points make both unknown. The entry 1.0 counts
// as unknown although it equals 1, since the JSON parser keeps it as a float and not as an
// integer.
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

// The parts of a PageControl that the cases below compare, so that an expected value can be
// written as a plain brace list.
struct Read {
    std::vector<std::string> labels;
    std::string classNames;
    platform::Rect frame;
};

std::vector<Read> readOf(const std::vector<agent::PageControl>& controls) {
    std::vector<Read> out;
    for (const auto& c : controls)
        out.push_back({c.labels, c.classNames, c.frame});
    return out;
}

// Found by argument-dependent lookup when gtest compares two vectors of Read, so it has to stay in
// the namespace of the struct.
bool operator==(const Read& a, const Read& b) {
    return a.labels == b.labels && a.classNames == b.classNames && a.frame == b.frame;
}

// gtest finds this by its name and signature to print a Read in a failure; without it the message
// would show the raw bytes of the struct.
void PrintTo(const Read& r, std::ostream* out) {
    *out << ::testing::PrintToString(r.labels) << " '" << r.classNames << "' " << r.frame.minX() << ","
         << r.frame.minY() << " " << r.frame.width() << "x" << r.frame.height();
}

// A record is labels, class names, left, top, width, height. The zoom scales position and size,
// and the origin is added unscaled: at zoom 1.5 left 10 becomes 100 + 15 = 115, top 20 becomes 50
// + 30 = 80, and 28 becomes 42.
TEST(PageControlsProbeTest, RecordsOfTheReplyArePlacedOnTheScreen) {
    struct Case {
        const char* name;
        json value;
        double zoom;
        std::vector<Read> expected;
    };
    // The two offsets differ and neither is zero, so a swapped or forgotten axis shows in the
    // expected boxes.
    const platform::Point origin{100, 50};
    const Case cases[] = {
        {"a record at the view's origin",
         json::parse(R"([[["Send"], "icon icon-send", 10, 20, 28, 28]])"),
         1.0,
         {{{"Send"}, "icon icon-send", platform::Rect(110, 70, 28, 28)}}},
        {"a zoomed page's boxes grow with it",
         json::parse(R"([[[], "btn-like", 10, 20, 28, 28]])"),
         1.5,
         {{{}, "btn-like", platform::Rect(115, 80, 42, 42)}}},
        {"labels that are no texts are dropped, the record kept",
         json::parse(R"([[["More", 7, null], "", 0, 0, 5, 5]])"),
         1.0,
         {{{"More"}, "", platform::Rect(100, 50, 5, 5)}}},
        {"records of another shape or with an empty box are left out",
         json::parse(R"([[["a"], "", 0, 0, 0, 5], [["b"], 3, 0, 0, 5, 5], [["c"], "", "0", 0, 5, 5],
                         [["d"], "", 0, 0, 5], {"labels": ["e"]}, [["f"], "", 1, 1, 5, 5]])"),
         1.0,
         {{{"f"}, "", platform::Rect(101, 51, 5, 5)}}},
        {"no list", json::parse(R"({"0": 1})"), 1.0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readOf(pageControlsFromReply(c.value, origin, c.zoom)), c.expected) << c.name;
}

TEST(PageControlsProbeTest, AtMostTheBoundOfControlsIsRead) {
    json many = json::array();
    // Each record is complete and has a box with a size, so only the bound can account for the
    // five that are missing.
    for (std::size_t i = 0; i < pageControlsMaxCount + 5; ++i)
        many.push_back(json::array({json::array({"x"}), "", 0, 0, 5, 5}));
    EXPECT_EQ(pageControlsFromReply(many, {0, 0}, 1.0).size(), pageControlsMaxCount);
}

} // namespace
} // namespace kv::app

#include "agent/Control/SegmentedField.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

constexpr PartKind N = PartKind::number;
constexpr PartKind P = PartKind::dayPeriod;

// The keys of each part, "|" between parts; or the start of the message a text that does not fit
// the field gives.
std::string entriesText(std::string_view text, const std::vector<PartKind>& kinds) {
    const auto entries = entriesForParts(text, kinds);
    if (!entries)
        return "error: " + entries.error();
    std::string out;
    for (const auto& entry : *entries)
        out += (out.empty() ? "" : "|") + entry.keys;
    return out;
}

TEST(SegmentedFieldTest, EachPartTakesItsRunOfDigitsOrItsHalfOfTheDay) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<PartKind> kinds;
        const char* expected;
    };
    const Case cases[] = {
        {"a date, as written", "03/15/2024", {N, N, N}, "03|15|2024"},
        {"a time with PM", "2:30 PM", {N, N, P}, "2|30|p"},
        {"a time with a.m. in lower case", "9:05 a.m.", {N, N, P}, "9|05|a"},
        {"an afternoon hour on a 24-hour clock", "17:45", {N, N, P}, "05|45|p"},
        {"noon", "12:00", {N, N, P}, "12|00|p"},
        {"midnight", "00:15", {N, N, P}, "12|15|a"},
        {"a morning hour without AM", "09:05", {N, N, P}, "09|05|a"},
        {"a field on a 24-hour clock keeps the hour", "17:45", {N, N}, "17|45"},
        {"PM into a field on a 24-hour clock", "5:45 PM", {N, N}, "17|45"},
        {"12 AM into a field on a 24-hour clock", "12:30 am", {N, N}, "00|30"},
        {"a morning hour with AM into a 24-hour clock", "09:05 AM", {N, N}, "09|05"},
        {"the AM/PM part first", "7:10 pm", {P, N, N}, "p|7|10"},
        {"too few numbers", "03/2024", {N, N, N}, "error: The focused field has 3 parts"},
        {"a 24-hour hour with PM", "17:45 PM", {N, N, P}, "error: The hour 17"},
        {"an hour past the day", "25:10", {N, N, P}, "error: The hour 25"},
        {"a word that only contains am", "9:05 camp", {N, N, P}, "9|05|a"},
    };
    for (const Case& c : cases) {
        const std::string got = entriesText(c.text, c.kinds);
        EXPECT_EQ(got.substr(0, std::string_view(c.expected).size()), c.expected) << c.name << ": " << got;
    }
}

} // namespace
} // namespace kv::agent

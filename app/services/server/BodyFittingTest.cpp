/*
 * Checks the body limit from three sides: repaired serialisation, agreement of the fast cut with
 * the plain search, and trimming of a whole test-planner body. The long texts mix character widths
 * and escapes, so a miscounted escape or a cut inside a character changes a result. Sizes are
 * measured with serializedBody, which the fitting code uses too.
 */
#include "app/services/server/BodyFitting.h"

#include "platform/core/Graphemes.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using nlohmann::ordered_json;

std::size_t sizeOf(const ordered_json& body) {
    return serializedBody(body).value().size();
}

// A body {"goal": ..., "atree": text} whose padding makes it exactly `target` bytes long.
ordered_json bodyOfSize(std::size_t target, const std::string& text) {
    // The body is measured with an empty goal and then padded with letters of one byte each. The
    // target must not be below that first size, or the unsigned difference wraps.
    ordered_json body = {{"goal", ""}, {"atree", text}};
    const std::size_t base = sizeOf(body);
    body["goal"] = std::string(target - base, 'g');
    return body;
}

// A mix of one-, two-, four- and eight-byte characters and characters the serialiser escapes.
std::string mixedText(std::size_t repeats) {
    std::string out;
    // One repeat is 9 user-perceived characters, 19 raw bytes and 27 serialised bytes. The literal
    // is split before "e" because that letter is a hex digit and would join the escape in front of
    // it.
    for (std::size_t i = 0; i < repeats; ++i)
        out += "ab\xC3\xA9\"\n\x01\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
               "e\xCC\x81\\";
    return out;
}

TEST(BodyFitting, SerialisedBodyRepairsTextThatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string text;
        std::string sent;
    } cases[] = {
        {"valid text as it is", "caf\xC3\xA9 \"q\"", "caf\xC3\xA9 \"q\""},
        {"a stray byte",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"a cut character at the end", "ok\xE2\x82", "ok\xEF\xBF\xBD"},
    };
    // The stray byte and the two-byte remainder of a cut character each become one U+FFFD, the
    // bytes EF BF BD. The second field shows that the rest of the body survives.
    for (const auto& c : cases) {
        const auto text = serializedBody(ordered_json{{"atree", c.text}, {"n", 1}});
        ASSERT_TRUE(text) << c.name;
        const auto parsed = nlohmann::json::parse(*text);
        EXPECT_EQ(parsed["atree"], c.sent) << c.name;
        EXPECT_EQ(parsed["n"], 1) << c.name;
    }
}

TEST(BodyFitting, FastAndPlainSearchAgree) {
    struct Case {
        const char* name;
        std::string text;
        ordered_json body;
    };
    const std::string mixed = mixedText(40000); // about 1.1 MB serialised
    // The mixed text is tried with "atree" present and absent, because a new key's name and
    // punctuation also use up room. Two cases give an empty prefix for different reasons: in one
    // the body is over the limit even with an empty text, in the other it lands exactly on the
    // limit and leaves a budget of 0.
    const Case cases[] = {
        {"whole text fits", "short text", {{"goal", "g"}}},
        {"mixed text is cut", mixed, {{"goal", "g"}, {"atree", "old"}}},
        {"key added at the end", mixed, {{"goal", "g"}}},
        {"nothing fits", "abc", {{"image", std::string(maxRequestBodyBytes, 'i')}}},
        {"only the empty prefix fits",
         "abc",
         {{"image",
           std::string(maxRequestBodyBytes - std::string(R"({"image":"","atree":""})").size(), 'i')}}},
        {"other fields escaped", mixed, {{"context", std::string(300000, '"')}}},
        {"empty text", "", {{"goal", "g"}}},
    };
    for (const auto& c : cases) {
        const std::string fast = longestPrefixFittingBody(c.text, c.body, "atree");
        const std::string plain = longestPrefixFittingBodyBySerialising(c.text, c.body, "atree");
        EXPECT_EQ(fast, plain) << c.name;
        ordered_json filled = c.body;
        filled["atree"] = fast;
        // An empty result does not prove that the body fits, so the size is checked only for a
        // non-empty one.
        if (!fast.empty()) {
            EXPECT_LE(sizeOf(filled), maxRequestBodyBytes) << c.name;
        }
    }
}

TEST(BodyFitting, CutsOnlyBetweenUserPerceivedCharacters) {
    const std::string text = mixedText(40000);
    const ordered_json body = {{"goal", "g"}};
    const std::string prefix = longestPrefixFittingBody(text, body, "atree");
    // Without a real cut the checks below would prove nothing.
    ASSERT_LT(prefix.size(), text.size());
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
    const std::size_t count = platform::graphemeCount(prefix);
    // Taking the same number of characters from the full text gives the same bytes only if the cut
    // fell on a character boundary.
    EXPECT_EQ(platform::graphemePrefix(text, count), prefix);
    // One more character would not fit.
    ordered_json longer = body;
    longer["atree"] = platform::graphemePrefix(text, count + 1);
    EXPECT_GT(sizeOf(longer), maxRequestBodyBytes);
}

TEST(BodyFitting, TestPlannerBodyAtTheLimitAndOneByteOver) {
    // 20000 repeats serialise to 540000 bytes, and the goal's padding fills the rest.
    const std::string text = mixedText(20000);
    ordered_json atLimit = bodyOfSize(maxRequestBodyBytes, text);
    ordered_json unchanged = atLimit;
    fitTestPlannerBody(unchanged);
    EXPECT_EQ(unchanged, atLimit);

    ordered_json overLimit = bodyOfSize(maxRequestBodyBytes + 1, text);
    ordered_json trimmed = overLimit;
    fitTestPlannerBody(trimmed);
    const std::string atree = trimmed["atree"].get<std::string>();
    EXPECT_LT(atree.size(), text.size());
    // The text ends in a backslash, which serialises to two bytes, so dropping that one character
    // makes up for the single byte over.
    EXPECT_EQ(platform::graphemeCount(atree), platform::graphemeCount(text) - 1);
    EXPECT_LE(sizeOf(trimmed), maxRequestBodyBytes);
    EXPECT_EQ(trimmed["goal"], overLimit["goal"]);
}

TEST(BodyFitting, TestPlannerBodyTooLargeWithoutTheTree) {
    struct Case {
        const char* name;
        ordered_json body;
        std::string expectedImage;
        std::string expectedAtree;
    };
    const std::string bigImage(maxRequestBodyBytes, 'i');
    // In the first case the image is the bulk, and emptying it leaves room for the whole tree. In
    // the second the bulk is in "context", so both fields end up empty.
    const Case cases[] = {
        {"image emptied, tree kept whole", {{"atree", "tree"}, {"image", bigImage}}, "", "tree"},
        {"no tree: an empty one is added", {{"image", "img"}, {"context", bigImage}}, "", ""},
    };
    for (const auto& c : cases) {
        ordered_json body = c.body;
        fitTestPlannerBody(body);
        EXPECT_EQ(body["atree"], c.expectedAtree) << c.name;
        EXPECT_EQ(body["image"], c.expectedImage) << c.name;
    }
}

} // namespace
} // namespace kv::app

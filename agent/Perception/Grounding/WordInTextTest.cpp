#include "agent/Perception/Grounding/WordInText.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace kv::agent {
namespace {

struct Case {
    const char* text;
    const char* conceptText;
    std::optional<platform::Range> range;
};

TEST(WordInTextTest, FindsTheConceptAsWholeWordsAmongOthers) {
    const Case cases[] = {
        {"By taking the course you accept the Terms of the school.", "Terms", platform::Range{36, 5}},
        {"By taking the course you accept the Terms of the school.", "terms", platform::Range{36, 5}},
        // Words across a line break of the source stand with one blank between them.
        {"listed in the\n  Glossary at the end", "the glossary", platform::Range{10, 14}},
        // The first place where the word stands whole, not inside another word.
        {"Determs and Terms", "Terms", platform::Range{12, 5}},
        {"in the Archive.", "Archive", platform::Range{7, 7}},
        // Offsets count characters, not bytes.
        {"Café menu and Terms", "Terms", platform::Range{14, 5}},
        // The whole text is the concept: nothing to narrow.
        {"  Terms ", "Terms", std::nullopt},
        {"Determined", "Terms", std::nullopt},
        {"Terms of use", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wordAmongOthers(c.text, c.conceptText), c.range) << c.text << " / " << c.conceptText;
}

// A word used twice in one run of text (plain first, then as a link) has both places, in order.
TEST(WordInTextTest, ListsEveryPlaceOfTheWords) {
    using Ranges = std::vector<platform::Range>;
    const std::tuple<const char*, const char*, Ranges> cases[] = {
        {"Each draft is kept for a week; open the draft to finish it.", "draft", Ranges{{5, 5}, {40, 5}}},
        {"Drafts and the draft", "draft", Ranges{{15, 5}}},
        {"draft", "draft", Ranges{}},
        {"no such word", "draft", Ranges{}},
    };
    for (const auto& [text, conceptText, ranges] : cases)
        EXPECT_EQ(wordsAmongOthers(text, conceptText), ranges) << text;
}

TEST(WordInTextTest, TellsWordsOnlyQuotedFromWordsUsed) {
    struct Quoted {
        const char* text;
        const char* conceptText;
        bool quoted;
    };
    const Quoted cases[] = {
        {"Click on the link \"ipsum\".", "ipsum", true},
        {"Open the e-mail from \u201cRosalie\u201d and reply.", "rosalie", true},
        {"Choose 'Express' then pay.", "Express", true},
        {"Press \"Send now\" below.", "send now", true},
        // Used once without quotation marks: the text is not only a mention.
        {"Click \"ipsum\": Lorem ipsum dolor.", "ipsum", false},
        {"Lorem ipsum dolor sit amet.", "ipsum", false},
        // A quotation mark on one side only, or around more words than the concept.
        {"He said \"ipsum dolor\" twice.", "ipsum", false},
        {"Nothing here.", "ipsum", false},
    };
    for (const Quoted& c : cases)
        EXPECT_EQ(wordOnlyQuotedInText(c.text, c.conceptText), c.quoted) << c.text << " / " << c.conceptText;
}

} // namespace
} // namespace kv::agent

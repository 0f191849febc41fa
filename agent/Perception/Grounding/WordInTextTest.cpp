#include "agent/Perception/Grounding/WordInText.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kv::agent

#pragma once
// A word used inside running text: a link or tab without an accessible object of its own (an anchor
// without an address that a script handles) leaves its word in its paragraph's text. Grounding then
// points at the word's own box instead of the middle of the sentence.

#include "agent/element/UIElement.h"

#include <optional>
#include <string_view>
#include <vector>

namespace kv::agent {

// Where the words of `conceptText` stand in `text` as whole words (case-insensitive, blanks between them
// as one), in characters: the first such place. Absent when they do not, or when they are all the
// text holds once the blanks around it are left out.
std::optional<platform::Range> wordAmongOthers(std::string_view text, std::string_view conceptText);

// Every such place, in order; none when they do not stand there or are all the text holds.
std::vector<platform::Range> wordsAmongOthers(std::string_view text, std::string_view conceptText);

// Whether every place where the words of `conceptText` stand in `text` as whole words is inside
// quotation marks: the text mentions them ('Click on the link "ipsum"') rather than being what they
// name. False when they do not stand there, or are all the text holds.
bool wordOnlyQuotedInText(std::string_view text, std::string_view conceptText);

// For a static text whose text holds the conceptText as words among others: the screen frame of those
// words. Absent for other elements and when the backend cannot say.
std::optional<Rect> wordFrameInText(const UIElement& text, std::string_view conceptText);
// The frames of every place where the words stand, in order: a word used twice in one run of text
// (once plain, once as a link) has two.
std::vector<Rect> wordFramesInText(const UIElement& text, std::string_view conceptText);

} // namespace kv::agent

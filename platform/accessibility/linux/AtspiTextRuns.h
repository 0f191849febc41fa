#pragma once
// Text runs: the text of web content as leaf elements.
//
// Web engines do not expose a page's text nodes as objects. A paragraph, link or table cell keeps its
// text in its own Text interface, where the object replacement character U+FFFC stands for each
// embedded child element ("Hello \uFFFC world" for a paragraph with a link). The element layer expects
// the text as AXStaticText leaves between the children, so the backend offers one virtual child per
// run of text between embedded objects that holds something other than whitespace. Pure: no bus.

#include "platform/accessibility/linux/AtspiMapping.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

struct TextRun {
    int start = 0; // character offsets into the node's text: [start, end)
    int end = 0;
    int objectsBefore = 0; // embedded-object characters before the run
    std::string text;      // the run as it stands in the text (UTF-8), blanks included

    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// A child whose own text stands in its parent's text as it is, not as an embedded-object character
// (an inline link made of a span): its range there, in characters.
struct InlineObject {
    int start = 0; // [start, end)
    int end = 0;
    friend bool operator==(const InlineObject&, const InlineObject&) = default;
};

// The runs of text between embedded objects that hold a non-blank character, in order. Embedded
// objects are the object replacement characters and the ranges of inline objects (ordered, not
// overlapping); the text of an inline object belongs to its child, never to a run. Offsets count
// characters (Unicode code points), as the Text interface does.
std::vector<TextRun> splitTextRuns(std::string_view utf8,
                                   const std::vector<InlineObject>& inlineObjects = {});

// The run's range without the blanks at its edges, where its ink lies: a line break before a run
// sits where the previous line ended, which may be far out of view (text moved off by an indent).
// The whole range when the run is all blanks.
InlineObject inkedRange(const TextRun& run);

// How many object replacement characters the text holds.
int embeddedObjectCount(std::string_view utf8);

// One child as its parent's text sees it: the range its Hyperlink interface gives (absent without
// one) and its own text.
struct ChildInText {
    std::optional<InlineObject> range;
    std::string text;
};

// The inline objects of the text: the children, in order, that no object replacement character
// stands for. A child whose range starts at such a character is an embedded object; any other child
// is looked up by its own text (blanks around it aside) from where the previous child ended, since
// engines give a span link a range that does not say where it stands. A child whose text is not
// found, or is empty, is no inline object.
std::vector<InlineObject> inlineObjectsOf(std::string_view utf8, const std::vector<ChildInText>& children);

// Whether a node's Text interface holds text that no element shows otherwise, so that its runs
// become children: web content that is not text-valued itself (entries, static text and secure fields
// carry their text inside) and whose children are not presentational (a button's or an image's text
// is its name; a page's column header, which has none, is not). GTK widgets put their text in label
// elements already and never get runs.
bool holdsTextRuns(const AtspiFacts& facts, const AxMapped& mapped);

// One entry of a child list with runs: a real child (index into the node's children) or a run (index
// into its runs).
struct ChildSlot {
    enum class Kind { child, run };
    Kind kind = Kind::child;
    std::size_t index = 0;
    friend bool operator==(const ChildSlot&, const ChildSlot&) = default;
};

// The child list in reading order: each run after the children whose embedded-object characters
// precede it. Children beyond the text's embedded objects come last.
std::vector<ChildSlot> interleaveTextRuns(std::size_t childCount, const std::vector<TextRun>& runs);

} // namespace kv::platform

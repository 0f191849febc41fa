#pragma once
// Replay code for the desktop runner: numeric element ids in the planner's JavaScript hold only for
// the observation that handed them out, so the code kept for replay names each element by its
// description ("concept") instead, and the history shown to the model notes which element a click
// meant. Descriptions come from other applications and web pages: they enter the code only as
// JavaScript string literals and the comments only without line breaks, so no label can add code.

#include "agent/Kevolax/BoundingBox.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::agent {

// The text as a double-quoted JavaScript string literal: backslash, quote, line breaks, tab, the
// line and paragraph separators and the other control characters escaped.
std::string javaScriptStringLiteral(std::string_view text);
// The text for a line comment: every line break (CR, LF, U+2028, U+2029) becomes a blank.
std::string commentText(std::string_view text);

// A number as the concept comments write frames: whole numbers with ".0" ("10.0"), others in their
// shortest form ("10.5").
std::string frameNumber(double value);

struct ConceptCode {
    std::string conceptCode;
    std::string annotatedCode;
};

// Lines that name one of the primitives (a case-sensitive substring test) and carry "id:" with a
// decimal number: "id: N" (one blank) becomes concept: "<description>", and the annotated line ends
// in "// id: N, frame: (x, y, w, h)". Ids that name no box, or are not below the number of boxes,
// become concept: "" with an empty frame.
ConceptCode replaceIdWithConcept(std::string_view code,
                                 const std::map<long long, BoundingBox>& idToBoundingBox,
                                 const std::vector<std::string>& actionsWithIdArgs = {"click", "move"});

// Lines that contain "click" and an id get " // element N: <description>" appended.
std::string annotateClicks(std::string_view code, const std::map<long long, BoundingBox>& idToBoundingBox);

// Whether the code contains "return" as a whole word (comments and literals included).
bool hasReturnWord(std::string_view code);

} // namespace kv::agent

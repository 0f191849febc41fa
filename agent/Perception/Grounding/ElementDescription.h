#pragma once
// The texts by which grounding compares and logs accessibility elements, and the score of a text
// against a concept.
//
// - element description: role text, role description (when it differs), then AXDescription,
//   AXValue, AXTitle and AXPlaceholderValue, each part cut to 1000 characters, joined by blanks;
//   a control with none of these (an icon link) is named by the text of its static-text children;
// - overall description: the element description, then "under ..." (the nearest ancestor whose
//   description has at most three words), then "containing" and each child's element description;
// - the indented text tree of a subtree, the edit distance, the matching tokenizer and the score.
//
// Attributes are read live (except the ancestor chain and the ancestors' descriptions, which
// follow the parent override and the snapshot). A failed read counts as an absent attribute. The
// value of a secure text field never enters a description.

#include "agent/Utilities/EditDistance.h" // levenshteinDistance
#include "agent/element/GroundingServices.h"
#include "agent/element/UIElement.h"
#include "platform/core/Graphemes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

// A role without "AX", lower-cased: AXButton -> button, AXStaticText -> statictext.
std::string normalizedRoleText(std::string_view role);

std::string computeElementDescription(const UIElement& element, const std::vector<Attribute>& excluding = {});
// The text of the element's static-text children that are not hidden, joined by blanks; absent
// when they hold none.
std::optional<std::string> nameFromTextChildren(const UIElement& element);
// composeOverallDescription with computeElementDescription and ancestorContextDescription.
std::string computeOverallDescription(const UIElement& element, const DescriptionOptions& options = {});
// "under " + the lower-cased description of the nearest ancestor described by 1 to 3 words.
std::optional<std::string> ancestorContextDescription(const UIElement& element);
// Pre-order lines " description" / " value", indented one blank per level, a blank line after
// each element that has one; empty when no element of the subtree has text.
std::string indentedTextTree(const UIElement& element);

// Pieces between punctuation and white space (case kept).
std::vector<std::string> tokenizeForMatching(std::string_view text);
// With matchEntireString: 1 - distance / longer length. Otherwise the share of the concept's
// tokens (lower-cased, repetitions counted) found among the candidate's; NaN for a concept
// without tokens.
double matchScore(std::string_view candidate, std::string_view conceptText, bool matchEntireString);

using platform::graphemeClusters;

} // namespace kv::agent

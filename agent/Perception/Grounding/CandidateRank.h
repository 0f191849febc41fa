#pragma once
// How well a candidate's own label answers the concept, and whether it is a control. Grounding
// keeps the best-ranked candidates before it weighs description length and distance: an element
// named by the concept itself outranks one whose own label merely contains the concept's words,
// which outranks one that matched only through its context (the "under ..." of an ancestor, such
// as the page title, or its children); at the same level, a control outranks static content, and
// a text using the concept's words outranks one quoting them.

#include <string_view>
#include <vector>

namespace kv::agent {

struct Candidate;

// Ordered from weakest to strongest.
enum class NameMatch {
    context,  // the concept's words are found only in the context the description adds
    ownWords, // the element's own description (role and labels) holds the concept's words
    exact,    // a label of the element (title, description, value, placeholder) is the concept
};

enum class Actionability { content, control };

// A text that holds the concept's words only inside quotation marks mentions them (instructions
// above a page: Click on the link "ipsum"); at the same rank, it loses to a text that uses them.
enum class WordUse { quoted, used };

// Controls a user acts on (buttons, links, fields, boxes, menu items, tabs, ...), by platform role;
// with the subrole, also the items one selects in a list.
Actionability actionabilityOfRole(std::string_view axRole, std::string_view axSubrole = {});

// A label equals the concept: the same words, ignoring case and runs of blanks.
bool sameLabel(std::string_view label, std::string_view conceptText);

// Keeps the candidates of the best (name match, then actionability, then word use) rank, in their order.
std::vector<Candidate> keepBestRanked(std::vector<Candidate> candidates);

} // namespace kv::agent

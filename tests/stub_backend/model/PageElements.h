#pragma once
// The page as the stub's model sees it in a prompt: the numbered elements of a page tree
// (`<textfield id=3 title="Name" value="Ada">`), each with its role, number, attributes and the text
// inside it, and the page's sentences for answering questions about it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test::stub {

struct PageElement {
    std::string role; // the tag, lower-cased: "textfield", "button", "combobox", ...
    long long number = 0;
    std::string title;
    std::string value;
    std::string placeholder;
    std::string text; // the text inside the element, tags left out, blanks collapsed
    // The words a person reads for it: the title, else the text, else the placeholder.
    std::string name() const;
};

std::vector<PageElement> numberedElements(std::string_view tree);

// The element that `label` names best: its name equal to the label, else its name, text or placeholder
// holding it (case-insensitive); none when nothing does.
std::optional<PageElement> elementLabelled(const std::vector<PageElement>& elements, std::string_view label);

// The page's text, split into sentences: the values of its elements, then the text between its tags.
std::vector<std::string> sentences(std::string_view page);

// The sentence that shares the most words with the question; empty when none shares any.
std::string bestAnswer(std::string_view question, std::string_view page);

// Whether two values read alike: equal ignoring case and blanks, or both dates (or numbers) of the
// same digits in another order ("03/14/2027" and "2027-03-14").
bool sameValue(std::string_view a, std::string_view b);

} // namespace kv::test::stub

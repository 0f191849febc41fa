/*
 * Reads a page, given as tagged text, in two ways: as numbered elements that can be looked up by
 * label, and as sentences that can be matched with a question. numberedElements builds the list
 * from the opening tags, and elementLabelled then searches such a list. bestAnswer scores what
 * sentences returns by the words it shares with the question, while sameValue compares two values
 * loosely. The functions keep no state between calls apart from constant patterns and a word list.
 */
#include "tests/stub_backend/model/PageElements.h"

#include "tests/stub_backend/model/PromptText.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

namespace kv::test::stub {
namespace {

// Tags left out, every run of blanks one space, trimmed.
std::string plain(std::string_view markup) {
    std::string out;
    bool inTag = false;
    bool blank = false;
    for (char c : markup) {
        if (c == '<') {
            inTag = true;
            // A tag counts as a blank, so words on either side of it stay apart: "Book<b>visit"
            // becomes "Book visit".
            blank = true;
            continue;
        }
        if (inTag) {
            inTag = c != '>';
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank = true;
            continue;
        }
        // The space is written only once a visible character follows and something stands before
        // it, which trims both ends without a second pass.
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string attribute(const std::string& attributes, const std::string& name) {
    // The name must follow a blank or the start, so "data-value" is not taken for "value". It goes
    // into the pattern unescaped and must hold no regex special characters. A missing attribute
    // and an empty one both give an empty string.
    const std::regex pattern("(?:^|\\s)" + name + "=\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(attributes, match, pattern) ? match[1].str() : std::string();
}

std::set<std::string> words(std::string_view text) {
    static const std::set<std::string> common{"the",  "a",    "an",  "is",   "on",    "of",   "to",
                                              "me",   "in",   "at",  "it",   "do",    "does", "and",
                                              "what", "when", "how", "tell", "which", "this", "page"};
    std::set<std::string> out;
    std::string word;
    // The added space ends the last word, which would otherwise never be inserted.
    for (char c : std::string(text) + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += char(std::tolower(static_cast<unsigned char>(c)));
            continue;
        }
        if (!word.empty() && !common.contains(word))
            out.insert(word);
        word.clear();
    }
    return out;
}

std::string letters(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::string PageElement::name() const {
    if (!title.empty())
        return title;
    return text.empty() ? placeholder : text;
}

std::vector<PageElement> numberedElements(std::string_view tree) {
    // The id must come right after a tag name made of letters only; other tags are passed over.
    static const std::regex tag("<([A-Za-z]+) id=([0-9]+)([^>]*)>");
    std::vector<PageElement> elements;
    // The regex iterator and its matches point into this copy, so it has to outlive the loop.
    const std::string text(tree);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        PageElement element;
        element.role = lowerCase(match[1].str());
        element.number = std::stoll(match[2].str());
        const std::string attributes = match[3].str();
        element.title = attribute(attributes, "title");
        element.value = attribute(attributes, "value");
        element.placeholder = attribute(attributes, "placeholderValue");
        const auto inside = std::size_t(match.position(0) + match.length(0));
        // The text runs to the first closing tag of the same name, or to the end of the tree if
        // there is none. The search for tags goes on right after the opening tag, so elements
        // nested in this one get entries of their own too.
        const auto closing = text.find("</" + match[1].str() + ">", inside);
        element.text = plain(std::string_view(text).substr(
            inside, closing == std::string::npos ? std::string::npos : closing - inside));
        elements.push_back(std::move(element));
    }
    return elements;
}

std::optional<PageElement> elementLabelled(const std::vector<PageElement>& elements, std::string_view label) {
    const std::string wanted = lowerCase(label);
    const auto holds = [&](const std::string& text) {
        return lowerCase(text).find(wanted) != std::string::npos;
    };
    // Exact names are tried over the whole list before any partial match, so "Name" finds the
    // element named "Name" even when "Full name" comes first. An empty label is held by every
    // text: it gives a nameless element if there is one, else the first element.
    for (const auto& element : elements)
        if (lowerCase(element.name()) == wanted)
            return element;
    for (const auto& element : elements)
        if (holds(element.title) || holds(element.placeholder))
            return element;
    for (const auto& element : elements)
        if (holds(element.text))
            return element;
    return std::nullopt;
}

std::vector<std::string> sentences(std::string_view page) {
    std::vector<std::string> out;
    // A page tree holds most of its text in the value of its static texts (<p value="...">).
    static const std::regex valued("<[^>]* value=\"([^\"]+)\"");
    const std::string text(page);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), valued); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    std::string current;
    // Adds the collected text without its outer spaces; text of spaces alone is dropped.
    const auto flush = [&] {
        const auto first = current.find_first_not_of(' ');
        if (first != std::string::npos)
            out.push_back(current.substr(first, current.find_last_not_of(' ') - first + 1));
        current.clear();
    };
    // A tag or a line ends a sentence as a stop does: a heading or a list item has none.
    bool inTag = false;
    for (std::size_t i = 0; i < page.size(); ++i) {
        const char c = page[i];
        if (c == '<' || inTag) {
            if (c == '<')
                flush();
            inTag = c != '>';
            continue;
        }
        if (c == '\n') {
            flush();
            continue;
        }
        current += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
        // A stop counts only before a blank or the end of the page, so "Open 3.5 hours." stays one
        // sentence.
        const bool stop = (c == '.' || c == '!' || c == '?') &&
                          (i + 1 == page.size() || std::isspace(static_cast<unsigned char>(page[i + 1])));
        if (stop)
            flush();
    }
    // The last text may end without a stop, a line break or a tag.
    flush();
    return out;
}

std::string bestAnswer(std::string_view question, std::string_view page) {
    const auto asked = words(question);
    std::string best;
    std::size_t bestShared = 0;
    for (const auto& sentence : sentences(page)) {
        std::size_t shared = 0;
        // Both sides are sets without the common words, so a repeated word counts once. "When does
        // the clinic open?" leaves "clinic" and "open"; "Clinic hours: open from 9" shares both
        // and scores 2.
        for (const auto& word : words(sentence))
            shared += asked.contains(word);
        // Strictly greater, so the earliest sentence wins a tie and one that shares nothing is
        // never chosen.
        if (shared > bestShared) {
            best = sentence;
            bestShared = shared;
        }
    }
    return best;
}

bool sameValue(std::string_view a, std::string_view b) {
    if (letters(a) == letters(b))
        return true;
    const auto digitsOnly = [](std::string_view text) {
        std::string digits;
        for (char c : text) {
            // One letter rules out the digit comparison, since the empty result fails the length
            // test below.
            if (std::isalpha(static_cast<unsigned char>(c)))
                return std::string();
            if (std::isdigit(static_cast<unsigned char>(c)))
                digits += c;
        }
        // Sorting makes the order of the parts irrelevant: "03/14/2027" and "2027-03-14" both
        // become "00122347".
        std::ranges::sort(digits);
        return digits;
    };
    const std::string left = digitsOnly(a);
    // The minimum of four digits keeps short numbers such as 12 and 21 apart.
    return left.size() >= 4 && left == digitsOnly(b);
}

} // namespace kv::test::stub

/*
 * Turns a stored agent reply into what a replay can run or show. `replayScriptText` and
 * `replayExplanation` pull the code and the explanation out of the reply. `safeSystem2Program`
 * filters a program line by line: it strips the annotation, lets `isLiteralNativeCall` check the
 * rest with a `LiteralReader`, then asks the caller's syntax check if there is one. Lines that
 * fail are reported, not run, and do not stop the lines after them.
 */
#include "app/agents/saved_actions/ReplayScript.h"

#include "app/agents/replies/ReplyText.h"

#include <algorithm>
#include <cctype>

namespace kv::app {

namespace {

// Line breaks are left out on purpose, so trimming with this keeps a script's leading and trailing
// newlines.
bool isBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmedBy(std::string_view text, bool (*blank)(char)) {
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isSpace(char c) {
    // The cast matters: `std::isspace` is undefined for negative values, which bytes beyond ASCII
    // have where char is signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A cursor over one line that reads the literal grammar.
class LiteralReader {
public:
    // Keeps only a view, so the line must outlive the reader.
    explicit LiteralReader(std::string_view text) : text_(text) {}

    bool atEnd() {
        skipSpace();
        return pos_ == text_.size();
    }
    // When the character is not there, only the spaces before it are consumed, so the caller can
    // go on to try another one.
    bool take(char c) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Empty when no name starts here. A leading digit is accepted, so an object key such as 1
    // passes as well.
    std::string identifier() {
        skipSpace();
        const auto start = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                       text_[pos_] == '_' || text_[pos_] == '$'))
            ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }
    bool literal(int depth = 0) {
        // Bounds the recursion on deeply nested input. The outermost value has depth 0, so nine
        // lists inside one another pass and a tenth is refused.
        if (depth > 8)
            return false;
        skipSpace();
        if (pos_ >= text_.size())
            return false;
        const char c = text_[pos_];
        if (c == '"' || c == '\'')
            return string();
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c)))
            return number();
        if (c == '[')
            return list(depth);
        if (c == '{')
            return object(depth);
        // Any other word is a variable or an expression and is refused, as is a backtick string,
        // which gives an empty word here.
        const auto word = identifier();
        return word == "true" || word == "false" || word == "null";
    }

private:
    void skipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_]))
            ++pos_;
    }
    bool string() {
        // Expects the cursor on the opening quote, which decides the closing one: "it's" in double
        // quotes is a single string.
        const char quote = text_[pos_++];
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == quote)
                return true;
            if (c == '\\') {
                if (pos_ >= text_.size())
                    return false;
                // Steps over the escaped character, so \" does not end the string. The escape
                // itself is not checked.
                ++pos_;
            }
        }
        return false;
    }
    bool digits() {
        const auto start = pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        return pos_ > start;
    }
    bool number() {
        if (text_[pos_] == '-')
            ++pos_;
        if (!digits())
            return false;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (!digits())
                return false;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                ++pos_;
            if (!digits())
                return false;
        }
        // A letter straight after the digits, as in 5px, is refused. -1.5e3 passes, while a lone
        // minus or "1." has already failed for lack of digits.
        return pos_ == text_.size() || !std::isalpha(static_cast<unsigned char>(text_[pos_]));
    }
    bool list(int depth) {
        ++pos_;
        if (take(']'))
            return true;
        do {
            // After a comma another value is required, so [1,] is refused while [] was accepted
            // above.
            if (!literal(depth + 1))
                return false;
        } while (take(','));
        return take(']');
    }
    bool object(int depth) {
        ++pos_;
        if (take('}'))
            return true;
        do {
            skipSpace();
            // Keys may be quoted or bare, so {"x": 1} and {x: 1} both pass. The value counts as
            // one level deeper.
            if (pos_ < text_.size() && (text_[pos_] == '"' || text_[pos_] == '\'')) {
                if (!string())
                    return false;
            } else if (identifier().empty()) {
                return false;
            }
            if (!take(':') || !literal(depth + 1))
                return false;
        } while (take(','));
        return take('}');
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::string replayScriptText(std::string_view storedReply) {
    std::string joined;
    const auto blocks = extractCodeBlocks(storedReply);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += blocks[i];
    }
    // The trim comes before the fence check because trailing blanks would hide a leftover fence.
    std::string script(trimmedBy(joined, isBlankOrTab));
    if (script.ends_with("```"))
        script.resize(script.size() - 3);
    return script;
}

std::optional<std::string> replayExplanation(std::string_view storedReply) {
    return extractExplanation(storedReply);
}

bool showsReplayExplanation(AgentType agentType, std::string_view script) {
    // A planner's explanation is shown whatever the script holds; for other agent types the script
    // decides.
    return agentType == AgentType::S1Planner || !codeLacksSystem1Action(script);
}

const std::vector<std::string>& replayableNatives() {
    // Not `showhtml` (it would make stored text the tab's document) nor `ask`.
    static const std::vector<std::string> natives = {"open", "click", "sleep",     "wait",
                                                     "type", "press", "setSlider", "scroll"};
    return natives;
}

std::string withoutAnnotation(std::string_view line) {
    // Tracks the open quote so that slashes inside a string stay: type("a//b") // note becomes
    // type("a//b"). It starts afresh with each line.
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            line = line.substr(0, i);
            break;
        }
    }
    return std::string(trimmedBy(line, isSpace));
}

bool isLiteralNativeCall(std::string_view line, const std::vector<std::string>& natives) {
    LiteralReader reader(line);
    const auto name = reader.identifier();
    // The whole name must match, case included, so "setslider" is not taken for "setSlider".
    if (std::find(natives.begin(), natives.end(), name) == natives.end())
        return false;
    if (!reader.take('('))
        return false;
    if (!reader.take(')')) {
        do {
            if (!reader.literal())
                return false;
        } while (reader.take(','));
        if (!reader.take(')'))
            return false;
    }
    // The semicolon is optional, so the result is ignored. Anything after it fails the `atEnd`
    // check: click("a"); open("b") on one line is refused as a whole.
    reader.take(';');
    return reader.atEnd();
}

SafeProgram safeSystem2Program(std::string_view program, const std::vector<std::string>& natives,
                               const std::function<bool(std::string_view)>& syntaxAccepts) {
    SafeProgram safe;
    std::size_t start = 0;
    // With <= an empty program, or the empty rest after a final newline, still gets one pass,
    // which adds nothing. The last line sets `start` to size + 1 and ends the loop.
    while (start <= program.size()) {
        auto end = program.find('\n', start);
        if (end == std::string_view::npos)
            end = program.size();
        const auto stored = program.substr(start, end - start);
        const auto line = withoutAnnotation(stored);
        // Blank lines and lines holding only an annotation are dropped without being listed as
        // skipped. A refused line is listed as it was stored, annotation included.
        if (!line.empty()) {
            if (isLiteralNativeCall(line, natives) && (!syntaxAccepts || syntaxAccepts(line)))
                safe.program += line + "\n";
            else
                safe.skipped.emplace_back(stored);
        }
        start = end + 1;
    }
    return safe;
}

} // namespace kv::app

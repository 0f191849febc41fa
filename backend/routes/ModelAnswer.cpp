/*
 * Turns a model's free-text answer into a program or a verdict, and writes either one back in a
 * fixed layout. Both readers strip the reasoning first, so that a fence or tag inside it is not
 * taken for the answer, then look for a marked part and fall back to plain lines only without one.
 * A part that cannot be found comes back as an error with its reason. Nothing is kept between
 * calls, but the line and trimming helpers return views, so the text they were given must outlive
 * their results.
 */
#include "backend/routes/ModelAnswer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace kv::backend {
namespace {

constexpr std::string_view space = " \t\r\n\v\f";

// Blank text must leave before the subtraction, which needs a real position for both the first and
// the last character.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Splits at each "\n" without copying. Text that ends in a newline yields a last empty line ("a\n"
// gives "a" and ""), and empty text yields one empty line, so callers must accept blank lines.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further newline find gives npos, which min turns into the end of the text;
        // start then becomes size + 1 and the loop ends.
        const auto end = std::min(text.find('\n', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The text between <tag> and </tag> (the first such block), trimmed; absent without one.
std::optional<std::string> taggedBlock(std::string_view text, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const auto start = text.find(open);
    if (start == std::string_view::npos)
        return std::nullopt;
    // The search starts behind the opening tag, so a closing tag that stands earlier in the text
    // is passed over.
    const auto end = text.find(close, start + open.size());
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(trimmed(text.substr(start + open.size(), end - start - open.size())));
}

// The text with every <tag>...</tag> block taken out.
std::string withoutBlocks(std::string_view text, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    std::string out;
    std::size_t position = 0;
    while (true) {
        const auto start = text.find(open, position);
        if (start == std::string_view::npos)
            break;
        const auto end = text.find(close, start + open.size());
        // The text before the block is kept even when the block never closes: "a<t>x</t>b<t>y"
        // gives "ab" for the tag "t".
        out.append(text.substr(position, start - position));
        if (end == std::string_view::npos)
            return out; // an unclosed block runs to the end
        position = end + close.size();
    }
    out.append(text.substr(position));
    return out;
}

// The dot counts, so that a member call such as console.log(x) reads as one name directly followed
// by its bracket.
bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.';
}

// A line of a program: a keyword of the language, a brace, a comment, or a call statement.
bool looksLikeCode(std::string_view line) {
    line = trimmed(line);
    // Blank lines must pass, since one line that fails makes programFromAnswer refuse the whole
    // bare text.
    if (line.empty())
        return true;
    static constexpr std::array<std::string_view, 20> starts = {
        "//",  "/*",  "*",    "}",    "{",     ")",   "const ", "let ", "var ",     "await ",
        "if ", "if(", "for ", "for(", "while", "try", "return", "else", "function", "async "};
    for (auto start : starts)
        if (line.starts_with(start))
            return true;
    // What is left must be a name, "(" and a closing character at the end: click("Go"); passes,
    // while "You should click(...)" fails because the first name stops at a space.
    std::size_t i = 0;
    while (i < line.size() && isIdentifierChar(line[i]))
        ++i;
    if (i == 0 || i >= line.size() || line[i] != '(')
        return false;
    return line.ends_with(";") || line.ends_with(")") || line.ends_with("{") || line.ends_with(",");
}

// True when the code does something: calls a function (an identifier directly followed by "(") or
// returns a value.
bool doesSomething(std::string_view code) {
    for (auto line : lines(code))
        if (trimmed(line).starts_with("return"))
            return true;
    // Starts at 1 because each bracket is judged by the character before it. "const a = 1;" has no
    // bracket at all and so does nothing.
    for (std::size_t i = 1; i < code.size(); ++i)
        if (code[i] == '(' && isIdentifierChar(code[i - 1]))
            return true;
    return false;
}

// Expects the trimmed fence line, which must hold at least the three backticks that substr skips.
// A fence without a language counts as script; "```python" does not.
bool isScriptLanguage(std::string_view fence) {
    const std::string language = lowered(trimmed(fence.substr(3)));
    return language.empty() || language == "js" || language == "javascript" || language == "ts" ||
           language == "typescript" || language == "jsx";
}

// The fenced blocks of a script language, joined; empty when there is none.
std::string fencedCode(std::string_view text, bool& sawFence) {
    // Any line that starts with three backticks opens a block or closes the open one. sawFence is
    // only ever set to true, so the caller must start it at false; it tells "no fence" apart from
    // "fences, but no script in them".
    std::string code;
    std::string block;
    bool open = false;
    bool script = false;
    for (auto line : lines(text)) {
        const auto bare = trimmed(line);
        if (bare.starts_with("```")) {
            sawFence = true;
            if (open) {
                // Blocks of another language and blank ones are dropped here, but they still set
                // sawFence.
                if (script && !trimmed(block).empty())
                    code += (code.empty() ? "" : "\n") + std::string(trimmed(block));
                block.clear();
                open = false;
            } else {
                open = true;
                script = isScriptLanguage(bare);
            }
            continue;
        }
        if (open)
            block.append(line).push_back('\n');
    }
    // A last block the model did not close still counts.
    if (open && script && !trimmed(block).empty())
        code += (code.empty() ? "" : "\n") + std::string(trimmed(block));
    return code;
}

} // namespace

std::string withoutReasoning(std::string_view answer) {
    std::string text = withoutBlocks(answer, "think");
    return std::string(trimmed(text));
}

std::expected<ProgramAnswer, std::string> programFromAnswer(std::string_view answer) {
    const std::string text = withoutReasoning(answer);
    if (text.empty())
        return std::unexpected("the answer is empty");
    ProgramAnswer program;
    program.explanation = taggedBlock(text, "explanation");
    if (program.explanation && program.explanation->empty())
        program.explanation.reset();
    bool sawFence = false;
    program.code = fencedCode(text, sawFence);
    // Bare code is tried only when no fence was seen; otherwise the lines of a Python or JSON
    // fence could pass as a program. Explanation and request blocks go first, because their prose
    // would fail the line check.
    if (program.code.empty() && !sawFence) {
        const std::string rest = withoutBlocks(withoutBlocks(text, "explanation"), "request");
        bool allCode = true;
        for (auto line : lines(rest))
            allCode = allCode && looksLikeCode(line);
        // If nothing but blank lines is left, this stays empty and the next check reports that
        // there is no program.
        if (allCode)
            program.code = std::string(trimmed(rest));
    }
    if (program.code.empty())
        return std::unexpected("the answer holds no program");
    // A program of mere declarations, such as "const a = 1;", is an error too.
    if (!doesSomething(program.code))
        return std::unexpected("the answer's program neither calls a function nor returns a value");
    return program;
}

std::string plannerText(const ProgramAnswer& program) {
    std::string text;
    if (program.explanation)
        text = "<explanation>\n" + *program.explanation + "\n</explanation>\n\n";
    return text + "```javascript\n" + program.code + "\n```";
}

// Blank lines and "//" lines are skipped, and any starts at false, so a program of comments alone
// does not count as stopping. A line must be exactly the call: "stop(); stop();" on one line gives
// false.
bool onlyStops(const ProgramAnswer& program) {
    bool any = false;
    for (auto line : lines(program.code)) {
        const auto bare = trimmed(line);
        if (bare.empty() || bare.starts_with("//"))
            continue;
        if (bare != "stop()" && bare != "stop();")
            return false;
        any = true;
    }
    return any;
}

std::expected<Verdict, std::string> verdictFromAnswer(std::string_view answer) {
    const std::string text = withoutReasoning(answer);
    if (text.empty())
        return std::unexpected("the answer is empty");
    std::optional<std::string> conclusion = taggedBlock(text, "conclusion");
    // The line form is read only without a conclusion block, and the first line with a label
    // decides. "**Conclusion:** failure" matches the second label and leaves "failure".
    if (!conclusion)
        for (auto line : lines(text)) {
            const std::string lower = lowered(trimmed(line));
            for (std::string_view label : {"conclusion:", "**conclusion:**", "verdict:"})
                if (lower.starts_with(label))
                    conclusion = std::string(trimmed(std::string_view(lower).substr(label.size())));
            if (conclusion)
                break;
        }
    if (!conclusion)
        return std::unexpected("the answer holds no conclusion");
    const std::string word = lowered(*conclusion);
    Verdict verdict;
    // A "not" anywhere outweighs "success". "not successful" fails this test, but also the next
    // one since it holds "success", and so keeps the default of false; "maybe" holds neither word
    // and is an error.
    if (word.find("success") != std::string::npos && word.find("not") == std::string::npos)
        verdict.success = true;
    else if (word.find("fail") == std::string::npos && word.find("success") == std::string::npos)
        return std::unexpected("the conclusion is neither success nor failure");
    // The explanation falls back in steps: its own block, then the whole text without the
    // conclusion block, then a fixed sentence. A verdict is thus returned with some explanation in
    // every case.
    verdict.explanation = taggedBlock(text, "explanation").value_or("");
    if (verdict.explanation.empty())
        verdict.explanation = std::string(trimmed(withoutBlocks(text, "conclusion")));
    if (verdict.explanation.empty())
        verdict.explanation = verdict.success ? "The task was done." : "The task was not done.";
    return verdict;
}

std::string verdictText(const Verdict& verdict) {
    return "<explanation>\n" + verdict.explanation + "\n</explanation>\n<conclusion>\n" +
           (verdict.success ? "success" : "failure") + "\n</conclusion>";
}

} // namespace kv::backend

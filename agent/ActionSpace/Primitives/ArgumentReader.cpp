/*
 * Reads typed values from a primitive's arguments and collects a note for each one it has to
 * ignore. An absent key gives nullopt silently; a value of another type, or an element that cannot
 * be resolved, gives nullopt plus a note. Callers can thus treat both as missing and apply a
 * default, then pass the notes on once all reads are done.
 */
#include "agent/ActionSpace/Primitives/ArgumentReader.h"

#include "agent/Core/ReturnValueText.h"

#include <algorithm>

namespace kv::agent {

// Keeps a reference to the dictionary rather than a copy, so the dictionary has to outlive the
// reader. The resolver may be empty.
ArgumentReader::ArgumentReader(const Dictionary& arguments, ElementResolver resolveElement)
    : arguments_(arguments), resolveElement_(std::move(resolveElement)) {}

const Value* ArgumentReader::present(std::string_view key) const {
    return arguments_.find(key);
}

void ArgumentReader::wrongType(std::string_view key, const Value& value, std::string_view expected) {
    std::string line = "argument {" + std::string(key) + "} is " + valueTypeName(value) + ", not " +
                       std::string(expected) + "; it counts as missing";
    // Asking for the same key and type twice leaves one note, because whole lines are compared;
    // asking for it as a different type adds a second line.
    if (std::find(notes_.begin(), notes_.end(), line) == notes_.end())
        notes_.push_back(std::move(line));
}

// Without a resolver no element can be read, so each one is reported as unreadable instead of an
// empty function being called.
std::optional<UIElement> ArgumentReader::resolve(const ElementPtr& ref) const {
    return resolveElement_ ? resolveElement_(ref) : std::nullopt;
}

void ArgumentReader::unreadable(std::string_view key) {
    notes_.push_back("argument {" + std::string(key) +
                     "} holds an element that cannot be read; it counts as missing");
}

std::optional<std::string> ArgumentReader::text(std::string_view key) {
    const Value* v = present(key);
    if (!v)
        return std::nullopt;
    if (const auto* s = v->string())
        return *s;
    wrongType(key, *v, "String");
    return std::nullopt;
}

std::optional<int64_t> ArgumentReader::integer(std::string_view key) {
    const Value* v = present(key);
    if (!v)
        return std::nullopt;
    if (const auto* i = v->get<int64_t>())
        return *i;
    wrongType(key, *v, "Int");
    return std::nullopt;
}

std::optional<bool> ArgumentReader::boolean(std::string_view key) {
    const Value* v = present(key);
    if (!v)
        return std::nullopt;
    if (const auto* b = v->get<bool>())
        return *b;
    wrongType(key, *v, "Bool");
    return std::nullopt;
}

std::optional<double> ArgumentReader::number(std::string_view key) {
    const Value* v = present(key);
    if (!v)
        return std::nullopt;
    // Even an Int is refused: a threshold given as 1 leaves a note, and the caller falls back to
    // its default.
    if (const auto* d = v->get<double>())
        return *d;
    wrongType(key, *v, "Double");
    return std::nullopt;
}

std::optional<std::vector<std::string>> ArgumentReader::texts(std::string_view key) {
    const Value* v = present(key);
    if (!v)
        return std::nullopt;
    // One item that is not a string rejects the whole list, which also makes the dereference in
    // the loop valid.
    if (const auto* l = v->list(); l && l->allStrings()) {
        std::vector<std::string> out;
        out.reserve(l->size());
        for (const auto& item : *l)
            out.push_back(*item.string());
        return out;
    }
    wrongType(key, *v, "[String]");
    return std::nullopt;
}

std::optional<UIElement> ArgumentReader::element(std::string_view key) {
    const Value* v = present(key);
    if (!v)
        return std::nullopt;
    const auto* e = v->get<ElementPtr>();
    // An element value holding a null pointer is reported as a wrong type, so resolve receives
    // only non-null references from here.
    if (!e || !*e) {
        wrongType(key, *v, "UIElement");
        return std::nullopt;
    }
    if (auto element = resolve(*e))
        return element;
    unreadable(key);
    return std::nullopt;
}

std::optional<std::vector<UIElement>> ArgumentReader::elements(std::string_view key) {
    const Value* v = present(key);
    if (!v)
        return std::nullopt;
    const List* l = v->list();
    if (!l || !l->allElements()) {
        wrongType(key, *v, "[UIElement]");
        return std::nullopt;
    }
    std::vector<UIElement> out;
    out.reserve(l->size());
    for (const auto& item : *l) {
        std::optional<UIElement> element = resolve(*item.get<ElementPtr>());
        // One unreadable element discards those already resolved. The caller gets the full list in
        // its original order or nothing, with a single note.
        if (!element) {
            unreadable(key);
            return std::nullopt;
        }
        out.push_back(*element);
    }
    return out;
}

std::optional<Dictionary> ArgumentReader::dictionary(std::string_view key) {
    const Value* v = present(key);
    if (!v)
        return std::nullopt;
    // A dictionary keyed by something other than text is refused with the same note as a value
    // that is no dictionary.
    if (const auto* d = v->dictionary(); d && d->keyType() == Dictionary::KeyType::string)
        return *d;
    wrongType(key, *v, "dictionary");
    return std::nullopt;
}

// Adds the notes in the order the reads produced them. It belongs after the last read, as later
// notes would be left out, and should run once, as a second call adds the lines again.
void ArgumentReader::reportTo(OutcomeV2& outcome) const {
    for (const auto& note : notes_)
        outcome.addMessage(note);
}

} // namespace kv::agent

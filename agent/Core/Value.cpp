/*
 * Implements copy-on-write lists and dictionaries and their release without deep recursion. Reads
 * go through items() and entries(), which stand in a static empty vector while no storage exists;
 * changes go through mutableItems() and mutableEntries(), which first detach storage shared with
 * another copy. Each change also keeps depth_ right, because the destructors use it to decide
 * whether nested containers must be flattened into a work list by Value::releaseIteratively.
 */
#include "agent/Core/Value.h"

#include "agent/Core/ElementRef.h"

#include <algorithm>

namespace kv::agent {
namespace {

// One static vector serves every list without storage, so begin() and end() come from the same
// object and can be compared.
const std::vector<Value>& emptyItems() {
    static const std::vector<Value> empty;
    return empty;
}

const std::vector<Dictionary::Entry>& emptyEntries() {
    static const std::vector<Dictionary::Entry> empty;
    return empty;
}

} // namespace

// Works through a stack of values. For [[[1]]], the outer list's destructor puts [[1]] in pending;
// that is popped and its [1] moved into pending before v dies empty; [1] has depth 1 and is
// destroyed directly. Without the move, each level's destructor would run inside the one above it.
void Value::releaseIteratively(std::vector<Value>& pending) {
    while (!pending.empty()) {
        Value v = std::move(pending.back());
        pending.pop_back();
        if (v.depth() > 1)
            v.moveUnsharedElementsInto(pending);
    }
}

std::size_t Value::depth() const {
    if (const List* l = list())
        return l->depth();
    if (const Dictionary* d = dictionary())
        return d->depth();
    return 0;
}

// Storage with a second owner is left alone, since the other copy still needs its elements; the
// last owner releases them. depth_ is not refreshed, so this is for values about to be destroyed.
void Value::moveUnsharedElementsInto(std::vector<Value>& out) {
    if (List* l = std::get_if<List>(&data_); l && l->items_ && l->items_.use_count() == 1) {
        std::vector<Value>& items = *l->items_;
        out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        items.clear();
    } else if (Dictionary* d = std::get_if<Dictionary>(&data_);
               d && d->entries_ && d->entries_.use_count() == 1) {
        for (auto& entry : *d->entries_)
            out.push_back(std::move(entry.second));
        d->entries_->clear();
    }
}

// MARK: List

List::List() = default;

List::List(std::vector<Value> items, ElementType type)
    : items_(std::make_shared<std::vector<Value>>(std::move(items))), type_(type) {
    updateDepth();
}

List::~List() {
    if (depth_ <= 1 || !items_ || items_.use_count() != 1)
        return; // nothing nested, or the storage lives on in another copy
    std::vector<Value> pending = std::move(*items_);
    items_->clear();
    Value::releaseIteratively(pending);
}

// Looks only at direct items, because each nested container already stores its own depth. Items of
// depth 3 and 0 give 4; an empty list gives 1.
void List::updateDepth() {
    std::size_t deepest = 0;
    for (const Value& v : items())
        deepest = std::max(deepest, v.depth());
    depth_ = deepest + 1;
}

List List::strings(const std::vector<std::string>& texts) {
    std::vector<Value> items;
    items.reserve(texts.size());
    for (const auto& t : texts)
        items.emplace_back(t);
    return List(std::move(items), ElementType::string);
}

std::size_t List::size() const {
    return items_ ? items_->size() : 0;
}

// Needs i < size(); there is no range check, and a list without storage has no valid index.
const Value& List::operator[](std::size_t i) const {
    return (*items_)[i];
}

const std::vector<Value>& List::items() const {
    return items_ ? *items_ : emptyItems();
}

std::vector<Value>::const_iterator List::begin() const {
    return items().begin();
}

std::vector<Value>::const_iterator List::end() const {
    return items().end();
}

// The copy is one level deep: nested containers in the new vector still share their storage until
// they are changed themselves.
std::vector<Value>& List::mutableItems() {
    if (!items_)
        items_ = std::make_shared<std::vector<Value>>();
    else if (items_.use_count() > 1)
        items_ = std::make_shared<std::vector<Value>>(*items_);
    return *items_;
}

void List::push_back(Value v) {
    // Read before v is moved from. Adding an item can only deepen the list, so no recount is
    // needed: a value of depth 5 pushed onto an empty list gives max(1, 6) = 6.
    depth_ = std::max(depth_, v.depth() + 1);
    mutableItems().push_back(std::move(v));
}

void List::set(std::size_t i, Value v) {
    mutableItems()[i] = std::move(v);
    // The replaced item may have been the deepest one, so the depth has to be counted afresh.
    updateDepth();
}

bool List::allStrings() const {
    return std::all_of(begin(), end(), [](const Value& v) { return v.is<std::string>(); });
}

// Looks at the items, not the declared element type. A null element pointer makes it false; an
// empty list makes it true.
bool List::allElements() const {
    return std::all_of(begin(), end(),
                       [](const Value& v) { return v.is<ElementPtr>() && *v.get<ElementPtr>(); });
}

// MARK: Dictionary

Dictionary::Dictionary() = default;

Dictionary::Dictionary(KeyType keyType) : keyType_(keyType) {}

// Goes through set, so a repeated key keeps its first position and takes the last value: a:1, b:2,
// a:3 becomes a:3, b:2.
Dictionary::Dictionary(std::initializer_list<std::pair<std::string, Value>> entries) {
    for (const auto& [k, v] : entries)
        set(k, v);
}

Dictionary::~Dictionary() {
    if (depth_ <= 1 || !entries_ || entries_.use_count() != 1)
        return;
    std::vector<Value> pending;
    pending.reserve(entries_->size());
    for (auto& entry : *entries_)
        pending.push_back(std::move(entry.second));
    entries_->clear();
    Value::releaseIteratively(pending);
}

void Dictionary::updateDepth() {
    std::size_t deepest = 0;
    for (const auto& entry : entries())
        deepest = std::max(deepest, entry.second.depth());
    depth_ = deepest + 1;
}

std::size_t Dictionary::size() const {
    return entries_ ? entries_->size() : 0;
}

const std::vector<Dictionary::Entry>& Dictionary::entries() const {
    return entries_ ? *entries_ : emptyEntries();
}

std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const {
    return entries().begin();
}

std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const {
    return entries().end();
}

// A linear search. The text "1" and the integer 1 are different keys, and the pointer returned
// must not be kept across a change to the dictionary.
const Value* Dictionary::find(const Key& key) const {
    for (const auto& [k, v] : entries())
        if (k == key)
            return &v;
    return nullptr;
}

const Value* Dictionary::find(std::string_view key) const {
    for (const auto& [k, v] : entries())
        if (auto* s = std::get_if<std::string>(&k); s && *s == key)
            return &v;
    return nullptr;
}

std::vector<Dictionary::Entry>& Dictionary::mutableEntries() {
    if (!entries_)
        entries_ = std::make_shared<std::vector<Entry>>();
    else if (entries_.use_count() > 1)
        entries_ = std::make_shared<std::vector<Entry>>(*entries_);
    return *entries_;
}

void Dictionary::set(Key key, Value value) {
    auto& entries = mutableEntries();
    for (auto& [k, v] : entries)
        if (k == key) {
            v = std::move(value);
            updateDepth();
            return;
        }
    depth_ = std::max(depth_, value.depth() + 1);
    entries.emplace_back(std::move(key), std::move(value));
}

void Dictionary::erase(const Key& key) {
    // Checked first so that erasing an absent key doesn't copy shared storage.
    if (!find(key))
        return;
    auto& entries = mutableEntries();
    std::erase_if(entries, [&](const Entry& e) { return e.first == key; });
    updateDepth();
}

} // namespace kv::agent

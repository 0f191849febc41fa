#pragma once
// The dynamic value that primitives, script runners and outcomes pass around: argument
// dictionaries, return values and script variables. Value semantics; lists and dictionaries share
// their storage and copy it on the first change (cheap copies of big lists). Each list and
// dictionary knows how deep containers nest in it, and releases its storage without recursing, so
// that a value nested however deep is destroyed on any stack.

#include "agent/Core/OutcomeType.h"
#include "platform/core/Geometry.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kv::agent {

class ElementRef;
class OutcomeV2;
class Value;

using ElementPtr = std::shared_ptr<const ElementRef>;
using OutcomePtr = std::shared_ptr<OutcomeV2>;
using Date = std::chrono::system_clock::time_point;

// A host object with no kind of its own (an approval function, a syntax node, ...).
class OpaqueValue {
public:
    virtual ~OpaqueValue() = default;
    virtual std::string description() const = 0;
    virtual std::string typeName() const = 0;
};
using OpaquePtr = std::shared_ptr<const OpaqueValue>;

// The explicit null of a decoded JSON document (distinct from an absent value).
struct JsonNull {
    friend bool operator==(JsonNull, JsonNull) = default;
};

// An ordered list. The element type says what the producer declared: a list of texts is
// equatable and converts to "[string]", a list of values is not.
class List {
public:
    enum class ElementType { any, string, key, element };

    List();
    List(std::vector<Value> items, ElementType type = ElementType::any);
    static List strings(const std::vector<std::string>& texts);
    List(const List&) = default;
    List(List&&) noexcept = default;
    List& operator=(const List&) = default;
    List& operator=(List&&) noexcept = default;
    ~List();

    // Levels of lists and dictionaries, this one included (1 when no element is a container).
    std::size_t depth() const { return depth_; }

    ElementType elementType() const { return type_; }
    void setElementType(ElementType type) { type_ = type; }
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const Value& operator[](std::size_t i) const;
    const std::vector<Value>& items() const;
    std::vector<Value>::const_iterator begin() const;
    std::vector<Value>::const_iterator end() const;

    void push_back(Value v);
    void set(std::size_t i, Value v);
    // True when every element is a text (a list of values that converts to a list of texts).
    bool allStrings() const;
    bool allElements() const;

private:
    friend class Value;
    std::vector<Value>& mutableItems();
    void updateDepth();
    std::shared_ptr<std::vector<Value>> items_; // shared between copies; copied before a change
    ElementType type_ = ElementType::any;
    std::size_t depth_ = 1;
};

// A dictionary keyed by text or by integer, kept in insertion order (the order it prints in).
class Dictionary {
public:
    using Key = std::variant<std::string, int64_t>;
    using Entry = std::pair<Key, Value>;
    enum class KeyType { string, integer };

    Dictionary();
    explicit Dictionary(KeyType keyType);
    Dictionary(std::initializer_list<std::pair<std::string, Value>> entries);
    Dictionary(const Dictionary&) = default;
    Dictionary(Dictionary&&) noexcept = default;
    Dictionary& operator=(const Dictionary&) = default;
    Dictionary& operator=(Dictionary&&) noexcept = default;
    ~Dictionary();

    // Levels of lists and dictionaries, this one included (1 when no value is a container).
    std::size_t depth() const { return depth_; }

    KeyType keyType() const { return keyType_; }
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const std::vector<Entry>& entries() const;
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    const Value* find(const Key& key) const;
    const Value* find(std::string_view key) const;
    const Value* find(const char* key) const { return find(std::string_view(key)); }
    const Value* find(const std::string& key) const { return find(std::string_view(key)); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the value of an existing key in place, or appends a new entry.
    void set(Key key, Value value);
    void erase(const Key& key);

private:
    friend class Value;
    std::vector<Entry>& mutableEntries();
    void updateDepth();
    std::shared_ptr<std::vector<Entry>> entries_; // shared between copies; copied before a change
    KeyType keyType_ = KeyType::string;
    std::size_t depth_ = 1;
};

class Value {
public:
    enum class Kind {
        nil,
        boolean,
        integer,
        float32,
        float64,
        string,
        element,
        point,
        rect,
        date,
        list,
        dictionary,
        outcome,
        outcomeType,
        jsonNull,
        opaque
    };

    Value() = default;
    Value(bool b) : data_(b) {}
    Value(int i) : data_(int64_t{i}) {}
    Value(long i) : data_(int64_t{i}) {}
    Value(long long i) : data_(int64_t{i}) {}
    Value(float f) : data_(f) {}
    Value(double d) : data_(d) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(ElementPtr e) : data_(std::move(e)) {}
    Value(platform::Point p) : data_(p) {}
    Value(platform::Rect r) : data_(r) {}
    Value(Date d) : data_(d) {}
    Value(List l) : data_(std::move(l)) {}
    Value(Dictionary d) : data_(std::move(d)) {}
    Value(OutcomePtr o) : data_(std::move(o)) {}
    Value(OutcomeType t) : data_(t) {}
    Value(JsonNull n) : data_(n) {}
    Value(OpaquePtr o) : data_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isNil() const { return kind() == Kind::nil; }

    // The held value when it is of exactly that type, else null.
    template <class T> const T* get() const { return std::get_if<T>(&data_); }
    template <class T> bool is() const { return std::holds_alternative<T>(data_); }

    const std::string* string() const { return get<std::string>(); }
    const List* list() const { return get<List>(); }
    const Dictionary* dictionary() const { return get<Dictionary>(); }

    // Levels of lists and dictionaries: 0 for anything else.
    std::size_t depth() const;

private:
    friend class List;
    friend class Dictionary;
    // Moves the elements of a list or dictionary that no other value shares into `out`, leaving
    // it empty (the non-recursive release of nested values).
    void moveUnsharedElementsInto(std::vector<Value>& out);
    // Destroys the values one at a time, taking out the elements of each unshared container
    // first: however deep the nesting, no destructor recurses more than one level.
    static void releaseIteratively(std::vector<Value>& pending);

    std::variant<std::monostate, bool, int64_t, float, double, std::string, ElementPtr, platform::Point,
                 platform::Rect, Date, List, Dictionary, OutcomePtr, OutcomeType, JsonNull, OpaquePtr>
        data_;
};

} // namespace kv::agent

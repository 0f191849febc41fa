#pragma once
// A script value as a plain value tree: what a JavaScript program returned, taken out of the engine on
// the thread that owns its context (ScriptConversion.h). The tree holds no engine handle, so it may be
// copied, kept and passed to any thread.
//
//   undefined   also what cannot be represented (symbols, big integers, parts cut by the limits)
//   null
//   boolean
//   number      a double; NaN and the infinities included
//   string      UTF-8
//   array       the elements in index order; a hole is undefined
//   object      the enumerable members with text keys, own and inherited, in the order a for-in loop
//               visits them; functions, dates and other objects give theirs too (mostly none)

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv::platform {

class ScriptValue;
struct ScriptMember;

struct ScriptUndefined {
    bool operator==(const ScriptUndefined&) const = default;
};
struct ScriptNull {
    bool operator==(const ScriptNull&) const = default;
};

using ScriptArray = std::vector<ScriptValue>;

// Members with text keys, kept in order; a key appears at most once.
class ScriptObject {
public:
    ScriptObject() = default;
    ScriptObject(std::initializer_list<ScriptMember> members);

    // Replaces the value of an existing key in place, else appends.
    void set(std::string key, ScriptValue value);
    // The value under key; nullptr when absent.
    const ScriptValue* find(std::string_view key) const;

    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    std::vector<ScriptMember>::const_iterator begin() const { return members_.begin(); }
    std::vector<ScriptMember>::const_iterator end() const { return members_.end(); }
    // Values may be changed in place; keys should not be (the one-key rule is not checked again).
    std::vector<ScriptMember>::iterator begin() { return members_.begin(); }
    std::vector<ScriptMember>::iterator end() { return members_.end(); }

    // Removes the members for which remove(member) is true, keeping the order of the others.
    template <class Predicate> void eraseIf(Predicate remove) { std::erase_if(members_, remove); }

    // Same members in the same order (NaN numbers never compare equal).
    bool operator==(const ScriptObject&) const;

    // Appends without looking for the key; for converters that know the keys are distinct.
    void appendDistinct(std::string key, ScriptValue value);

private:
    std::vector<ScriptMember> members_;
};

class ScriptValue {
public:
    enum class Kind { undefined, null, boolean, number, string, array, object };
    using Storage =
        std::variant<ScriptUndefined, ScriptNull, bool, double, std::string, ScriptArray, ScriptObject>;

    ScriptValue() = default;
    ScriptValue(ScriptUndefined) {}
    ScriptValue(ScriptNull value) : storage_(value) {}
    ScriptValue(bool value) : storage_(value) {}
    ScriptValue(double value) : storage_(value) {}
    ScriptValue(int value) : storage_(static_cast<double>(value)) {}
    ScriptValue(std::string value) : storage_(std::move(value)) {}
    ScriptValue(const char* value) : storage_(std::string(value)) {}
    ScriptValue(ScriptArray value) : storage_(std::move(value)) {}
    ScriptValue(ScriptObject value) : storage_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isUndefined() const { return kind() == Kind::undefined; }
    bool isNull() const { return kind() == Kind::null; }

    // The alternative when the value is of that kind; nullptr otherwise.
    const bool* boolean() const { return std::get_if<bool>(&storage_); }
    const double* number() const { return std::get_if<double>(&storage_); }
    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    const ScriptArray* array() const { return std::get_if<ScriptArray>(&storage_); }
    const ScriptObject* object() const { return std::get_if<ScriptObject>(&storage_); }

    ScriptArray* array() { return std::get_if<ScriptArray>(&storage_); }
    ScriptObject* object() { return std::get_if<ScriptObject>(&storage_); }

    const Storage& storage() const { return storage_; }
    bool operator==(const ScriptValue&) const = default;

private:
    Storage storage_;
};

struct ScriptMember {
    std::string key;
    ScriptValue value;
    bool operator==(const ScriptMember&) const = default;
};

std::string_view kindName(ScriptValue::Kind kind);

} // namespace kv::platform

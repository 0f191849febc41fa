/*
 * Stores an object's members in a vector and looks keys up from front to back. That keeps
 * insertion order, at the price of a search that grows with the number of members.
 */
#include "platform/script/ScriptValue.h"

namespace kv::platform {

// Goes through set, so a repeated key keeps its first place and takes the last value: a=1, b=2,
// a=3 becomes a=3, b=2.
ScriptObject::ScriptObject(std::initializer_list<ScriptMember> members) {
    for (const auto& member : members)
        set(member.key, member.value);
}

void ScriptObject::set(std::string key, ScriptValue value) {
    for (auto& member : members_)
        if (member.key == key) {
            member.value = std::move(value);
            return;
        }
    members_.push_back({std::move(key), std::move(value)});
}

const ScriptValue* ScriptObject::find(std::string_view key) const {
    for (const auto& member : members_)
        if (member.key == key)
            return &member.value;
    return nullptr;
}

bool ScriptObject::operator==(const ScriptObject& other) const {
    return members_ == other.members_;
}

// A key already present would get a second member that find never reaches, as it stops at the
// first match.
void ScriptObject::appendDistinct(std::string key, ScriptValue value) {
    members_.push_back({std::move(key), std::move(value)});
}

// The kind is the index of the variant's alternative, so Kind and Storage must list their entries
// in the same order.
std::string_view kindName(ScriptValue::Kind kind) {
    switch (kind) {
    case ScriptValue::Kind::undefined:
        return "undefined";
    case ScriptValue::Kind::null:
        return "null";
    case ScriptValue::Kind::boolean:
        return "boolean";
    case ScriptValue::Kind::number:
        return "number";
    case ScriptValue::Kind::string:
        return "string";
    case ScriptValue::Kind::array:
        return "array";
    case ScriptValue::Kind::object:
        return "object";
    }
    // Reached only by a number cast to Kind that names no enumerator.
    return "undefined";
}

} // namespace kv::platform

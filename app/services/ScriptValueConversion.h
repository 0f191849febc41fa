#pragma once
// Native values out of what the agents' JavaScript programs return, to judge, log and send them.
// The result is a ScriptValue tree that never holds undefined; absence is "no value".
//
// convertJSValue, first test that holds:
//   undefined                  no value
//   null, boolean, string      itself
//   number                     itself; NaN becomes the text "NaN" with a warning in the log
//   array                      convertJSArray
//   object                     convertJSObject
// convertJSArray: every element through convertJSValue, in order; an element that gives no value is
//   left out, so the result can be shorter than the script's array.
// convertJSObject: the engine's own dictionary form: members that are undefined are left out and
//   nested values are not passed through convertJSValue, so a NaN inside an object stays a number
//   (and gives no warning); inside it, an undefined array element becomes null.
//
// The overloads on ScriptHandle run on the thread that owns the handle's context; those on
// ScriptValue run anywhere.

#include "platform/script/ScriptContext.h"
#include "platform/script/ScriptValue.h"

#include <optional>

namespace kv::app {

// Given a temporary, these convert it in place instead of copying.
std::optional<platform::ScriptValue> convertJSValue(platform::ScriptValue value);
platform::ScriptArray convertJSArray(platform::ScriptArray array);
platform::ScriptObject convertJSObject(platform::ScriptObject object);

std::optional<platform::ScriptValue> convertJSValue(const platform::ScriptHandle& value);
// A value that is not an array gives the empty list, one that is not an object the empty dictionary.
platform::ScriptArray convertJSArray(const platform::ScriptHandle& array);
platform::ScriptObject convertJSObject(const platform::ScriptHandle& object);

} // namespace kv::app

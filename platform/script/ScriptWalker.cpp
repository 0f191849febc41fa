/*
 * Holds a JavaScript function as source text and makes it in a given context. The function walks a
 * value depth first and joins the JSON text as it goes, bounded by a depth, a count of values and
 * a list of the objects now open. That list holds only ancestors, so an object met again inside
 * itself is cut, while one shared by two branches is written twice. An array stops at the count,
 * but an object goes on with "u" for each further member: with a count of 2, [1,2,3] gives 1[1]
 * and {a:1,b:2} gives 1{"sa":1,"sb":"u"}.
 */
#include "platform/script/ScriptWalker.h"

namespace kv::platform::script_detail {
namespace {

// The built-ins are taken once, so that a script that replaces them later cannot change the walk.
// Members are read as a script reads them (getters and proxies run); a read that throws gives
// undefined. The walk returns "1" or "0" (whether it was cut) followed by the JSON text.
constexpr const char* walkerSource = R"((function () {
    'use strict';
    const stringify = JSON.stringify;
    const isArray = Array.isArray;
    const apply = Reflect.apply;
    const wellFormed = String.prototype.toWellFormed;
    const clean = (s) => (wellFormed ? apply(wellFormed, s, []) : s);
    const create = Object.create;
    const test = RegExp.prototype.test;
    const plain = /^[^"\\\u0000-\u001f\ud800-\udfff]*$/; // needs neither escapes nor repair
    return function (root, maxDepth, maxValues) {
        let count = 0;
        const names = create(null); // member names as written, for objects that share their shape
        let cut = false;
        const path = [];
        const walk = (v, depth) => {
            if (++count > maxValues) {
                cut = true;
                return '"u"';
            }
            switch (typeof v) {
            case 'undefined':
                return '"u"';
            case 'boolean':
                return v ? 'true' : 'false';
            case 'number':
                if (v !== v)
                    return '"n"';
                if (v === Infinity)
                    return '"i"';
                if (v === -Infinity)
                    return '"j"';
                if (v === 0 && 1 / v < 0)
                    return '"z"';
                return '' + v;
            case 'string':
                return apply(test, plain, [v]) ? '"s' + v + '"' : stringify('s' + clean(v));
            case 'object':
                if (v === null)
                    return 'null';
                break;
            case 'function':
                break;
            default:
                return '"u"';
            }
            if (depth >= maxDepth) {
                cut = true;
                return '"u"';
            }
            for (let i = 0; i < path.length; ++i) {
                if (path[i] === v) {
                    cut = true;
                    return '"u"';
                }
            }
            path[path.length] = v;
            let out;
            if (isArray(v)) {
                let n = 0;
                try { n = v.length; } catch (e) {}
                out = '[';
                for (let i = 0; i < n; ++i) {
                    if (count >= maxValues) {
                        cut = true;
                        break;
                    }
                    let element;
                    try { element = v[i]; } catch (e) {}
                    out += (i ? ',' : '') + walk(element, depth + 1);
                }
                out += ']';
            } else {
                out = '{';
                let first = true;
                try {
                    for (const key in v) {
                        let member;
                        try { member = v[key]; } catch (e) {}
                        let name = names[key];
                        if (name === undefined)
                            name = names[key] = stringify(clean(key)) + ':';
                        out += (first ? '' : ',') + name + walk(member, depth + 1);
                        first = false;
                    }
                } catch (e) {}
                out += '}';
            }
            path.length = path.length - 1;
            return out;
        };
        const text = walk(root, 0);
        return (cut ? '1' : '0') + text;
    };
})())";

} // namespace

// The function made here takes the root, the maximum depth and the maximum number of values. The
// root is at depth 0, and only arrays, objects and functions are held to the depth: with a maximum
// of 1, [5,[6]] gives 1[5,"u"], where the leading 1 says that something was cut. Empty when the
// walker could not be made, so the caller must check.
GObjectPtr<JSCValue> makeScriptWalker(JSCContext* context) {
    // The source is a function called on the spot, so evaluating it yields the inner function,
    // whose closure keeps the built-ins taken at that moment. The length -1 says the text ends at
    // its null character.
    auto walker = adoptGObject(jsc_context_evaluate(context, walkerSource, -1));
    // An exception from the evaluation would otherwise stay on the context and could be taken for
    // one raised by a later script.
    jsc_context_clear_exception(context);
    // A failed evaluation may still hand back a value, so a null test alone would not be enough.
    if (!walker || !jsc_value_is_function(walker.get()))
        return {};
    return walker;
}

} // namespace kv::platform::script_detail

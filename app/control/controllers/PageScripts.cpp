/*
 * Holds the JavaScript that clicks, types, presses keys and reads fields in a page. Each script is
 * a function body: it returns its result at top level and reads free names (selector, text, value,
 * keyGroups, id, key) that the runner has to supply as arguments under exactly those names. The
 * typing script also awaits, so it needs an async function around it. Shared helpers are separate
 * texts joined in front of a body at program start, and public views point into the joined
 * strings, so definition order matters here. Several scripts act on document.activeElement, so the
 * field has to be focused beforehand, for instance by the click script.
 */
#include "app/control/controllers/PageScripts.h"

#include <string>

namespace kv::app::pagescripts {

// Expects selector and acts on the first match in document order; a selector with invalid syntax
// makes querySelector throw instead of returning false. Elements without a click method, such as
// SVG shapes, get a bubbling MouseEvent in its place, so listeners on their ancestors hear it too.
// True means that the click was delivered, not that the page did anything with it.
const std::string_view click = R"JS(
const element = document.querySelector(selector);
if (!element)
    return false;
element.focus(); // need this, otherwise cannot type after clicking.
if (typeof element.click === "function")
    element.click();
else
    element.dispatchEvent(new MouseEvent('click', {view: window, bubbles: true, cancelable: true}));
return true;
)JS";

// Defines wholeValue(element, text): for a field that takes its value whole (a select, a date, time,
// month or week input) sets it as the page's own controls would (the native setter, input and change
// events) and reads it back: {set, value} or {set: false, reason}; null for any other field. A select
// takes the option whose text or value is the text (case and outer blanks aside), else the only one
// whose text starts with it; a date takes year-month-day, month/day/year (day/month/year when the
// first number cannot be a month) or a written date such as "24 December 2026".
namespace {

// An ambiguous prefix is refused: with options March and May, "mar" picks March but "ma" picks
// neither. 24/12/2026 becomes 2026-12-24, while 03/04/2026 is read month first as 2026-03-04. Date
// rolls 30 February over into March, so validDay compares the parts again and rejects it. "9:05
// pm" gives 21:05 and "12 am" gives 00:00; a bare "7" is refused. Zero padding is what lets the
// min and max checks compare plain strings. The week reader does not check the week number; week
// 60 is caught by the read-back, because the browser blanks an invalid value.
constexpr std::string_view wholeValue = R"JS(
const wholeValue = (element, text) => {
    const announce = () => {
        element.dispatchEvent(new Event("input", {bubbles: true}));
        element.dispatchEvent(new Event("change", {bubbles: true}));
    };
    const wanted = String(text).trim();
    if (element instanceof HTMLSelectElement) {
        const options = Array.from(element.options);
        const label = (option) => option.text.trim().toLowerCase();
        const lower = wanted.toLowerCase();
        let index = options.findIndex((o) => label(o) === lower || o.value.trim().toLowerCase() === lower);
        if (index < 0 && lower) {
            const starting = options.filter((o) => label(o).startsWith(lower));
            if (starting.length === 1)
                index = options.indexOf(starting[0]);
        }
        if (index < 0 || options[index].disabled)
            return {set: false, reason: `the list has no option "${wanted}" (its options: ${options.map((o) => o.text.trim()).join(", ")})`};
        element.selectedIndex = index;
        announce();
        if (element.selectedIndex !== index)
            return {set: false, reason: `the list did not keep the option "${options[index].text.trim()}"`};
        return {set: true, value: options[index].text.trim()};
    }
    const formats = {date: "year-month-day", time: "hours:minutes", month: "year-month", week: "year-Wweek",
        "datetime-local": "year-month-dayThours:minutes"};
    if (!(element instanceof HTMLInputElement) || !(element.type in formats))
        return null;
    const pad = (n, width) => String(n).padStart(width, "0");
    const validDay = (y, m, d) => {
        const probe = new Date(y, m - 1, d);
        return probe.getFullYear() === y && probe.getMonth() === m - 1 && probe.getDate() === d;
    };
    const dayText = (y, m, d) => validDay(y, m, d) ? `${pad(y, 4)}-${pad(m, 2)}-${pad(d, 2)}` : null;
    const date = (t) => {
        let m = t.match(/^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})$/);
        if (m)
            return dayText(+m[1], +m[2], +m[3]);
        m = t.match(/^(\d{1,2})[-/.](\d{1,2})[-/.](\d{4})$/);
        if (m)
            return +m[1] > 12 ? dayText(+m[3], +m[2], +m[1]) : dayText(+m[3], +m[1], +m[2]);
        if (!/[a-z]/i.test(t) || !/\d{4}/.test(t))
            return null;
        const parsed = new Date(t.replace(/(\d)(st|nd|rd|th)\b/gi, "$1"));
        return isNaN(parsed) ? null : dayText(parsed.getFullYear(), parsed.getMonth() + 1, parsed.getDate());
    };
    const time = (t) => {
        const m = t.match(/^(\d{1,2})(?::(\d{2}))?(?::(\d{2}))?\s*([ap])?\.?m?\.?$/i);
        if (!m || (m[2] === undefined && !m[4]))
            return null;
        let hours = +m[1];
        const minutes = m[2] === undefined ? 0 : +m[2];
        if (m[4]) {
            if (hours < 1 || hours > 12)
                return null;
            hours = hours % 12 + (m[4].toLowerCase() === "p" ? 12 : 0);
        }
        if (hours > 23 || minutes > 59)
            return null;
        return `${pad(hours, 2)}:${pad(minutes, 2)}` + (m[3] === undefined ? "" : `:${m[3]}`);
    };
    const readers = {
        date,
        time,
        month: (t) => { const m = t.match(/^(\d{4})[-/](\d{1,2})$/); return m && +m[2] >= 1 && +m[2] <= 12 ? `${m[1]}-${pad(+m[2], 2)}` : null; },
        week: (t) => { const m = t.match(/^(\d{4})-?W(\d{1,2})$/i); return m ? `${m[1]}-W${pad(+m[2], 2)}` : null; },
        "datetime-local": (t) => {
            const m = t.match(/^(.+?)[T ](\d{1,2}:\d{2}(?::\d{2})?\s*(?:[ap]\.?m\.?)?)$/i);
            const day = m && date(m[1].trim());
            const clock = m && time(m[2].trim());
            return day && clock ? `${day}T${clock}` : null;
        },
    };
    const value = readers[element.type](wanted);
    if (value === null)
        return {set: false, reason: `"${wanted}" is not a ${element.type} the field can take (written ${formats[element.type]})`};
    // The field's own range: a value outside it would stand in the field but never be sent.
    if ((element.min && value < element.min) || (element.max && value > element.max))
        return {set: false, reason: `the ${element.type} field did not keep "${value}": it takes ${element.min || "any"} to ${element.max || "any"}`};
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(element, value);
    announce();
    if (element.value !== value)
        return {set: false, reason: `the ${element.type} field did not keep "${value}"`};
    return {set: true, value};
};
)JS";

// Defines fieldName(element): the name a person reads for a field (its accessible label, its label's
// text, its placeholder), else its name or id, else its tag.
constexpr std::string_view fieldName = R"JS(
const fieldName = (element) => {
    const labelled = (element.getAttribute("aria-labelledby") || "").split(/\s+/)
        .map((id) => document.getElementById(id)).filter(Boolean).map((node) => node.textContent).join(" ");
    const label = element.labels && element.labels.length ? element.labels[0].textContent : "";
    const name = [element.getAttribute("aria-label"), labelled, label, element.placeholder, element.name, element.id]
        .map((text) => (text || "").replace(/\s+/g, " ").trim()).find((text) => text);
    return name || element.tagName.toLowerCase();
};
)JS";

// Returns null when nothing has focus, which browsers report as the body or the root element. The
// point is the element's centre in viewport coordinates. Selected text is in neither prefix nor
// postfix: "hello world" with 2 to 5 selected gives "he" and " world". Input types without a text
// selection, such as number, report null, so both ends fall back to the value's length: the prefix
// is then the whole value and the postfix is empty. The type list behind whole has to match the
// formats table in wholeValue, or this script and the ones that set values will disagree about a
// field.
constexpr std::string_view focusedElementBody = R"JS(
const element = document.activeElement;
if (!element || element === document.body || element === document.documentElement)
    return null;
const rect = element.getBoundingClientRect();
const editable = typeof element.value === "string";
const value = editable ? element.value : "";
const whole = element instanceof HTMLSelectElement ||
    (element instanceof HTMLInputElement && ["date", "time", "month", "week", "datetime-local"].includes(element.type));
let start = null, end = null;
try { start = element.selectionStart; end = element.selectionEnd; } catch (e) {}
start = start ?? value.length;
end = end ?? value.length;
return {x: rect.left + rect.width / 2, y: rect.top + rect.height / 2, width: rect.width, height: rect.height,
        prefix: value.slice(0, start), postfix: value.slice(end), whole, editable, field: fieldName(element)};
)JS";

// Whole-value fields are settled first, since they cannot be built up character by character.
// Otherwise meant is the text expected if the page changes nothing: "abcd" with 1 to 3 selected
// and "X" typed gives "aXd". The caller can compare it with held, which is null when the page
// removed the field. The selection is read again for each character because a handler may have
// moved it. The loop goes by code point, so an emoji stays whole and moves the caret by its length
// of 2. maxLength is -1 when unset, hence the test for limit >= 0.
constexpr std::string_view typeBody = R"JS(
const element = document.activeElement;
const whole = element ? wholeValue(element, text) : null;
if (whole)
    return {typed: whole.set, target: element.id || element.name || element.tagName.toLowerCase(), reason: whole.reason};
const editable = element && (element.isContentEditable || typeof element.value === "string");
if (!element || !editable)
    return {typed: false, target: element ? element.tagName.toLowerCase() : ""};
const hasValue = typeof element.value === "string";
// Where the next character goes: the field's selection as it is now, after the page's reaction to
// the character before (a mask that inserted a dash moved it); the end where it has none.
const selection = () => {
    let start = null, end = null;
    try { start = element.selectionStart; end = element.selectionEnd; } catch (e) {}
    return start === null || end === null ? [element.value.length, element.value.length] : [start, end];
};
let meant = null;
if (hasValue) {
    const [start, end] = selection();
    meant = element.value.slice(0, start) + text + element.value.slice(end);
}
// As a key would: the page may refuse the character before it goes in, and hears of it after; a
// field at its length limit takes no more.
for (const character of text) {
    const init = {bubbles: true, cancelable: true, inputType: 'insertText', data: character};
    if (hasValue) {
        const [start, end] = selection();
        const limit = element.maxLength;
        if (limit >= 0 && element.value.length - (end - start) + character.length > limit)
            continue;
    }
    if (!element.dispatchEvent(new InputEvent('beforeinput', init)))
        continue;
    if (hasValue) {
        const [start, end] = selection();
        element.value = element.value.slice(0, start) + character + element.value.slice(end);
        try { element.setSelectionRange(start + character.length, start + character.length); } catch (e) {}
    }
    element.dispatchEvent(new InputEvent('input', {...init, cancelable: false}));
}
const target = element.id || element.name || element.tagName.toLowerCase();
if (!hasValue)
    return {typed: true, target};
// The page's own reactions to the input run before the field is read back.
await new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
});
return {typed: true, target, field: fieldName(element), meant,
        held: element.isConnected ? element.value : null};
)JS";

// Replaces the entire value in one step, with one input and one change event instead of events for
// each character. The setter is taken from the prototype because a page script may have put its
// own value property on the element to track changes; a plain assignment would go through that
// property, and the page could then take the input event for no change. False means that no field
// with a value had focus or that wholeValue refused the text; its reason is dropped here. For
// other fields the result is true without a read-back.
constexpr std::string_view setFocusedValueBody = R"JS(
const element = document.activeElement;
if (!element || typeof element.value !== "string")
    return false;
const whole = wholeValue(element, value);
if (whole)
    return whole.set;
const prototype = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
    : element instanceof HTMLInputElement ? HTMLInputElement.prototype : Object.getPrototypeOf(element);
const descriptor = Object.getOwnPropertyDescriptor(prototype, "value");
if (descriptor && descriptor.set)
    descriptor.set.call(element, value);
else
    element.value = value;
element.dispatchEvent(new Event("input", {bubbles: true}));
element.dispatchEvent(new Event("change", {bubbles: true}));
return true;
)JS";

// The scripts that set a field's value start with the definition of wholeValue.
const std::string typeScript = std::string(wholeValue) + std::string(fieldName) + std::string(typeBody);
// The helper has to come first: it is a const arrow function, and using it above its declaration
// would throw a ReferenceError when the script runs. fieldName is left out because this body does
// not call it; a body that starts to use it needs it joined here as well.
const std::string setFocusedValueScript = std::string(wholeValue) + std::string(setFocusedValueBody);
// Needs just fieldName, since the body recognises whole-value fields by its own type list and does
// not set anything. The joined text is one scope, so a helper and a body must not declare the same
// top-level const; that would be a syntax error for the whole script.
const std::string focusedElementScript = std::string(fieldName) + std::string(focusedElementBody);

} // namespace

// A view does not own its text: typeScript has static storage and keeps it alive until the program
// ends. This definition has to stay below typeScript, because dynamic initialisation follows the
// order in the file. For the same reason, initialisers of globals in other files cannot count on
// it being set. The script expects text and resolves to an object with typed and target; refused
// whole-value fields add reason, and fields with a value add field, meant and held.
const std::string_view type = typeScript;

// Expects keyGroups, a JSON text with the three arrays. Assigning value moves the caret, so
// setValue puts it back: backspace in "abc" at caret 2 leaves "ac" at caret 1, delete leaves "ab"
// at 2. With a selection, either key removes just that. Home and end scroll the nearest scrollable
// ancestor, else the document. Enter sends its key events, then waits a second in a timer; if by
// then no submit event was seen and the address is unchanged, it submits the page's single visible
// form. The script returns before that timer fires, so its errors do not reach the caller.
const std::string_view press = R"JS(
const {modifiers, specialKeys, normalKeys} = JSON.parse(keyGroups);
const element = document.activeElement;
if (!element)
    throw new Error("HTML document has no active element");
const optionMap = {a: "å", b: "∫", c: "ç", d: "∂", e: "´", f: "ƒ", g: "©", h: "˙", i: "ˆ", j: "∆", k: "˚",
    l: "¬", m: "µ", n: "˜", o: "ø", p: "π", q: "œ", r: "®", s: "ß", t: "†", u: "¨", v: "√", w: "∑", x: "≈",
    y: "¥", z: "Ω", "1": "¡", "2": "™", "3": "£", "4": "¢", "5": "∞", "6": "§", "7": "¶", "8": "•", "9": "ª",
    "0": "º", "-": "–", "=": "≠", "[": '"', "]": '"', ";": "…", "'": '"', ",": "≤", ".": "≥", "/": "÷"};
const optionShiftMap = {a: "Å", b: "ı", c: "Ç", d: "Î", e: "´", f: "Ï", g: "˝", h: "Ó", i: "ˆ", j: "Ô", k: "",
    l: "Ò", m: "Â", n: "˜", o: "Ø", p: "∏", q: "Œ", r: "‰", s: "Í", t: "Î", u: "¨", v: "◊", w: "„", x: "˛",
    y: "Á", z: "¸", "1": "⁄", "2": "€", "3": "‹", "4": "›", "5": "ﬁ", "6": "ﬂ", "7": "‡", "8": "°", "9": "·",
    "0": "‚", "-": "—", "=": "±", "[": '"', "]": '"', ";": "Ú", "'": '"', ",": "¯", ".": "˘", "/": "¿"};
const hasValue = typeof element.value === "string";
const selection = () => {
    let start = null, end = null;
    try { start = element.selectionStart; end = element.selectionEnd; } catch (e) {}
    if (start === null || end === null) { start = end = element.value.length; }
    return [start, end];
};
const setValue = (value, caret) => {
    element.value = value;
    try { element.setSelectionRange(caret, caret); } catch (e) {}
};
const deleteSelection = () => {
    const [start, end] = selection();
    if (start !== end)
        setValue(element.value.slice(0, start) + element.value.slice(end), start);
    return start !== end;
};
const canScroll = (node) => node && node.scrollHeight > node.clientHeight;
const scrollableRegion = (keyString) => {
    for (let node = element; node && node !== document.body && node !== document.documentElement; node = node.parentElement) {
        const overflow = getComputedStyle(node).overflowY;
        if (canScroll(node) && (overflow === "auto" || overflow === "scroll"))
            return node;
    }
    if (canScroll(document.documentElement))
        return document.documentElement;
    if (canScroll(document.body))
        return document.body;
    throw new Error(`Could not find a focused scrollable region for pressing ${keyString}`);
};
const scrollRegionTo = (keyString, toBottom) => {
    const region = scrollableRegion(keyString);
    region.scrollTo({top: toBottom ? region.scrollHeight : 0, behavior: "smooth"});
};
const isVisible = (node) => {
    const style = getComputedStyle(node);
    return style.display !== "none" && style.visibility !== "hidden" && node.getClientRects().length > 0;
};
const pressEnter = () => {
    const startAddress = location.href;
    // The key events themselves may submit the form (implicit submission from a text field); the
    // later submission is for pages where they did not, never a second one.
    let submitted = false;
    const noteSubmit = () => { submitted = true; };
    document.addEventListener("submit", noteSubmit, true);
    const init = {key: "Enter", code: "Enter", keyCode: 13, which: 13, charCode: 13, bubbles: true, cancelable: true,
        composed: true, view: window, location: 0, repeat: false, isComposing: false};
    try {
        for (const type of ["keydown", "keypress", "keyup"])
            element.dispatchEvent(new KeyboardEvent(type, init));
    } catch (error) {
        console.error("Keyboard event error:", error);
    }
    setTimeout(() => {
        document.removeEventListener("submit", noteSubmit, true);
        if (submitted || location.href !== startAddress)
            return;
        const forms = Array.from(document.forms).filter((form) => isVisible(form) &&
            Array.from(form.querySelectorAll("input")).some((input) => input.type !== "hidden" && isVisible(input)));
        if (forms.length === 1) {
            if (typeof forms[0].requestSubmit === "function")
                forms[0].requestSubmit();
            else
                forms[0].submit();
        } else if (forms.length === 0) {
            throw new Error("Press enter failed because there are no visible forms on the page.");
        } else {
            throw new Error("Press enter failed because there are multiple visible forms on the page.");
        }
    }, 1000);
};
const pressSpecial = (name) => {
    const key = name.toLowerCase();
    if (key === "arrowdown") {
        window.scrollBy({top: 40, behavior: "smooth"});
    } else if (key === "arrowup") {
        window.scrollBy({top: -40, behavior: "smooth"});
    } else if (key === "backspace" || key === "delete") {
        if (hasValue && !deleteSelection()) {
            const [caret] = selection();
            if (key === "backspace" && caret > 0)
                setValue(element.value.slice(0, caret - 1) + element.value.slice(caret), caret - 1);
            else if (key === "delete")
                setValue(element.value.slice(0, caret) + element.value.slice(caret + 1), caret);
        }
    } else if (key === "end") {
        scrollRegionTo(key, true);
    } else if (key === "home") {
        scrollRegionTo(key, false);
    } else if (key === "enter") {
        pressEnter();
    } else if (key === "space") {
        window.scrollBy({top: window.innerHeight, behavior: "smooth"});
    } else {
        element.dispatchEvent(new KeyboardEvent("keydown", {key: key, code: key, bubbles: true, cancelable: true}));
        element.dispatchEvent(new KeyboardEvent("keyup", {key: key, code: key, bubbles: true, cancelable: true}));
    }
};
const pressNormal = (name) => {
    const key = name.toLowerCase();
    if (hasValue)
        deleteSelection();
    const event = () => new InputEvent("input", {bubbles: true, cancelable: true, inputType: "insertText", data: key});
    element.dispatchEvent(event());
    if (hasValue) {
        const [caret] = selection();
        setValue(element.value.slice(0, caret) + key + element.value.slice(caret), caret + key.length);
    }
    element.dispatchEvent(event());
};
const pressModifierWithSpecial = () => {
    if (modifiers.length > 1 || specialKeys.length > 1)
        throw new Error(`Press cannot accept more than one modifier and one special key. Received modifiers ${modifiers} and special keys ${specialKeys}`);
    const modifier = modifiers[0].toLowerCase();
    const special = specialKeys[0].toLowerCase();
    if ((modifier === "command" && special === "arrowup") || (modifier === "fn" && special === "arrowleft"))
        scrollRegionTo("cmd+up", false);
    else if ((modifier === "command" && special === "arrowdown") || (modifier === "fn" && special === "arrowright"))
        scrollRegionTo("cmd+down", true);
    else if (modifier === "shift" && special === "space")
        window.scrollBy({top: -window.innerHeight, behavior: "smooth"});
    else
        throw new Error(`failure: unrecognized case ${modifier}+${special}`);
};
const pressModifiersWithNormal = () => {
    const lower = modifiers.map((modifier) => modifier.toLowerCase());
    for (const name of normalKeys) {
        const key = name.toLowerCase();
        let character;
        if (lower.includes("alt"))
            character = (lower.includes("shift") && optionShiftMap[key]) || optionMap[key] || key;
        else
            character = lower.includes("shift") ? name.toUpperCase() : key;
        if (!lower.includes("command"))
            continue;
        const shortcut = character.toLowerCase();
        if (shortcut === "a") {
            if (hasValue) {
                element.select();
            } else {
                const range = document.createRange();
                range.selectNodeContents(element);
                const selected = window.getSelection();
                selected.removeAllRanges();
                selected.addRange(range);
            }
        } else if (shortcut === "c") {
            document.execCommand("copy");
        } else if (shortcut === "v") {
            document.execCommand("paste");
        } else if (shortcut === "x") {
            document.execCommand("cut");
        } else if (shortcut === "z") {
            try {
                if (document.queryCommandEnabled("undo"))
                    document.execCommand("undo");
            } catch (e) {}
        }
    }
};
if (modifiers.length === 0 && specialKeys.length === 0)
    normalKeys.forEach(pressNormal);
else if (modifiers.length === 0)
    specialKeys.forEach(pressSpecial);
else if (specialKeys.length > 0)
    pressModifierWithSpecial();
else if (normalKeys.length > 0)
    pressModifiersWithNormal();
return element.id || element.name || (element.tagName ? element.tagName.toLowerCase() : "") || "unnamed element";
)JS";

// Takes no arguments and leaves the page unchanged, so it can be run before and after typing to
// see what the field holds. Like the view for typing, it has to stay below the string it points
// into.
const std::string_view focusedElement = focusedElementScript;

// Expects value, the complete new content, where the typing script inserts its text at the
// selection. The result is a plain boolean; a caller that has to tell the user why a date or
// option was refused gets that from the typing script's reason.
const std::string_view setFocusedValue = setFocusedValueScript;

// Expects id and key. The element is focused first, so that page code which looks at
// document.activeElement while handling the key finds it there. Events made by a script do not set
// off the browser's own text entry; the keys take effect through the page's listeners. False means
// that no element has the id, while true says nothing about whether the element accepted focus or
// a listener reacted.
const std::string_view keyToElement = R"JS(
const element = document.getElementById(id);
if (!element)
    return false;
element.focus();
for (const type of ["keydown", "keyup"])
    element.dispatchEvent(new KeyboardEvent(type, {key: key, code: key, bubbles: true, cancelable: true}));
return true;
)JS";

// Expects key and sends it to whatever has focus; the body or root element counts as no focus and
// gives false without sending events. Just the four arrow keys get legacy codes, for example
// ArrowLeft with keyCode and which both 37, for pages that still read those fields. Other keys go
// without them, so a page that needs a legacy code for another key requires an entry in codes. The
// same text serves as key and code.
const std::string_view keyToFocused = R"JS(
const element = document.activeElement;
if (!element || element === document.body || element === document.documentElement)
    return false;
const codes = {ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40};
// The legacy codes go in the event's own fields: a property defined on the event object here would
// not be seen by the page, whose script world has its own wrapper of the event.
const init = {key: key, code: key, bubbles: true, cancelable: true};
if (key in codes) {
    init.keyCode = codes[key];
    init.which = codes[key];
}
for (const type of ["keydown", "keyup"])
    element.dispatchEvent(new KeyboardEvent(type, init));
return true;
)JS";

// Serialises the document as it is now, including changes made by scripts, not the source the
// server sent. The doctype is outside the root element and so is absent, and text typed into a
// field is not shown, since it lives in the value property and not in the attribute.
const std::string_view outerHTML = "return document.documentElement.outerHTML;";

} // namespace kv::app::pagescripts

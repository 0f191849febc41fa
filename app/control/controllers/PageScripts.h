#pragma once
// The fixed script bodies the page-script controller runs. Each is the body of an async function
// whose named parameters carry every value (selectors, texts, key names): nothing from an agent or
// a page is ever part of the source.

#include <string_view>

namespace kv::app::pagescripts {

// Parameter selector. Focuses and clicks the first match; false when nothing matches; a selector
// the page cannot parse throws.
extern const std::string_view click;
// Parameter text. Replaces the focused field's selection by the text, character by character as
// keys would (beforeinput, which the page may cancel; the character; input); an object {typed,
// target} where typed is false when no element has the focus. A field with a value also gives,
// after the page's next turn, {field, meant, held}: its name, what it should hold and what it holds
// (null once the page removed it). A select or a date, time, month or week input takes the text
// whole (an option's text, a date in a common form) and is read back: typed is false, with the
// reason, when the field does not hold it after.
extern const std::string_view type;
// Parameter keyGroups: the JSON text of {modifiers, specialKeys, normalKeys}, lists of key names as
// written (the engine passes no lists as arguments). Returns the
// focused element's id, name or tag name, "unnamed element" when it has none; throws the page's
// message for an unusable combination.
extern const std::string_view press;
// No parameters. The focused field's box in viewport coordinates and its value around the
// selection (the end without one): {x, y, width, height, prefix, postfix, whole, editable, field}
// (x and y the centre; whole when the field takes its value whole, as a select or a date does;
// editable when it has a value; field its name); null without a field.
extern const std::string_view focusedElement;
// Parameter value. Sets the focused field's value through its native setter and sends input and
// change events (a select or date field as `type` sets it); false without a focused field or when
// such a field does not hold the value after.
extern const std::string_view setFocusedValue;
// Parameters id and key. Sends keydown and keyup of the key to the element with that id; false
// when there is none.
extern const std::string_view keyToElement;
// Parameter key. Sends keydown and keyup of the key (with its legacy key code for the arrows) to
// the focused element; false when nothing but the document has the focus.
extern const std::string_view keyToFocused;
// No parameters: the document's HTML.
extern const std::string_view outerHTML;

} // namespace kv::app::pagescripts

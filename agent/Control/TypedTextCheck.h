#pragma once
// Whether a field kept what was typed into it, read back once the application had its turn. A field
// may reshape its input (upper-case it, trim its spaces, format a number with a mask, complete it from
// a list), so the read-back need not equal the text: it must hold the typed letters and digits in
// their order, whatever the field put between or around them, case and spacing aside. A field that
// threw the text away, kept only part of it or replaced it fails.

#include <string>

namespace kv::agent {

// meant: what the field should hold after the typing (what it held around the caret with the text
// in place, or the typed text alone when that is unknown); held: what it holds now. True when held
// holds meant's letters and digits in order.
bool keepsTypedText(const std::string& meant, const std::string& held);

// The failure the agent reads when the field did not keep the text: it names the field and what it
// holds instead.
std::string typedTextRefusal(const std::string& typed, const std::string& field, const std::string& held);

} // namespace kv::agent

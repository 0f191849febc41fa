/*
 * Types UTF-8 text one character at a time as keysyms through the sink, and tries the clipboard
 * when that fails. A cancellation ends the run at once, while any other typing error leads to a
 * paste attempt. The first character that neither way can enter stops the rest.
 */
#include "platform/input/TextTyper.h"

#include "platform/input/KeyChord.h"

namespace kv::platform {
namespace {

// Ends a run of typing (undoing temporary key remaps) whatever way the run ends.
struct TypingRun {
    InputSink& sink;
    ~TypingRun() { sink.endTyping(); }
};

} // namespace

TextTyper::TextTyper(InputSink& sink, Clipboard* clipboard, TypingOptions options)
    : sink_(sink), clipboard_(clipboard), options_(options) {}

InputResult<> TextTyper::type(std::string_view utf8, const CancellationToken& token) {
    TypingRun run{sink_};
    for (char32_t character : decodeUtf8(utf8)) {
        if (token.isCancelled())
            return inputFailure(InputError::cancelled);
        const Keysym sym = keysymForCharacter(character);
        InputResult<> typed = sym == keysym::NoSymbol
                                  ? inputFailure(InputError::cannotType, describeCharacter(character))
                                  : sink_.typeSymbol(sym);
        if (typed)
            continue;
        if (typed.error().error == InputError::cancelled)
            return typed;
        if (auto pasted = paste(character, token); !pasted)
            return pasted;
    }
    return {};
}

InputResult<> TextTyper::paste(char32_t character, const CancellationToken& token) {
    const std::string name = describeCharacter(character);
    // Control characters, those below 0x20, fail here and are not pasted.
    if (!clipboard_ || options_.pasteFallback == PasteFallback::never || character < 0x20)
        return inputFailure(InputError::cannotType, name);
    // Must come before setText, which overwrites the contents to be put back. As a local it covers
    // each return below.
    ScopedClipboardRestore restore(*clipboard_);
    if (!clipboard_->setText(encodeUtf8(character)))
        return inputFailure(InputError::cannotType, name);
    auto pressed = pressChord(sink_, KeyChord{'v', {options_.modifiers.command}}, token);
    // A cancellation is passed on as it is, so the caller can tell it from a character that cannot
    // be entered.
    if (!pressed)
        return pressed.error().error == InputError::cancelled ? pressed
                                                              : inputFailure(InputError::cannotType, name);
    // The previous contents go back only after the target has fetched the pasted text.
    if (!clipboard_->waitUntilRead(options_.pasteReadTimeout))
        return inputFailure(InputError::cannotType, name + " (the paste was not taken)");
    return {};
}

} // namespace kv::platform

#pragma once
// Types text character by character through keysyms of the current layout. A character no key can
// produce is pasted instead (the clipboard's previous contents are put back afterwards); a character
// that still cannot be entered fails the typing with its name.

#include "platform/clipboard/Clipboard.h"
#include "platform/core/Cancellation.h"
#include "platform/input/InputSink.h"
#include "platform/input/MacKeyTable.h"

#include <chrono>
#include <string_view>

namespace kv::platform {

enum class PasteFallback { allowed, never };

struct TypingOptions {
    PasteFallback pasteFallback = PasteFallback::allowed;
    ModifierMapping modifiers; // the paste shortcut is Command (Control on X) + V
    std::chrono::milliseconds pasteReadTimeout{1000};
};

class TextTyper {
public:
    // `clipboard` may be null: then there is no paste fallback.
    TextTyper(InputSink& sink, Clipboard* clipboard, TypingOptions options = {});

    // Returns after the last event; on failure nothing after the failing character is typed.
    InputResult<> type(std::string_view utf8, const CancellationToken& token = {});

private:
    InputResult<> paste(char32_t character, const CancellationToken& token);

    InputSink& sink_;
    Clipboard* clipboard_;
    TypingOptions options_;
};

} // namespace kv::platform

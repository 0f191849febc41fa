/*
 * Turns clipboard errors into messages, and saves and puts back the clipboard's contents. Saving
 * and restoring treat text and image as alternatives, text first.
 */
#include "platform/clipboard/Clipboard.h"

namespace kv::platform {

std::string toString(ClipboardError error) {
    switch (error) {
    case ClipboardError::noDisplay:
        return "no X display is available";
    case ClipboardError::empty:
        return "the clipboard holds nothing of that kind";
    case ClipboardError::noAnswer:
        return "the clipboard owner did not answer";
    case ClipboardError::conversionFailed:
        return "the clipboard contents could not be converted";
    case ClipboardError::tooLarge:
        return "the clipboard contents are too large";
    }
    return "clipboard error";
}

ClipboardContents saveClipboard(Clipboard& clipboard) {
    ClipboardContents contents;
    // The image is asked for only when text() fails, for whatever reason. If both fail the
    // contents stay empty, and restoring them clears the clipboard.
    if (auto text = clipboard.text())
        contents.text = std::move(*text);
    else if (auto image = clipboard.image())
        contents.image = std::move(*image);
    return contents;
}

void restoreClipboard(Clipboard& clipboard, const ClipboardContents& contents) {
    if (contents.text)
        (void)clipboard.setText(*contents.text);
    else if (contents.image)
        (void)clipboard.setImage(*contents.image);
    else
        clipboard.clear();
}

} // namespace kv::platform

#pragma once
// The system clipboard (the X11 CLIPBOARD selection): plain text and PNG images.

#include "platform/core/Image.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace kv::platform {

enum class ClipboardError { noDisplay, empty, noAnswer, conversionFailed, tooLarge };
std::string toString(ClipboardError error);

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The current text; `empty` when the clipboard holds no text.
    virtual std::expected<std::string, ClipboardError> text() = 0;
    virtual std::expected<void, ClipboardError> setText(const std::string& text) = 0;
    // The current image (offered as PNG); `empty` when there is none.
    virtual std::expected<Image, ClipboardError> image() = 0;
    virtual std::expected<void, ClipboardError> setImage(const Image& image) = 0;
    virtual void clear() = 0;
    // Waits until another program has read the contents we set last; true when it has (or when the
    // clipboard is not ours any more), false after the time-out.
    virtual bool waitUntilRead(std::chrono::milliseconds timeout) = 0;
};

// What the clipboard held at one moment, so that a temporary use (a paste used to type text) can put
// it back afterwards.
struct ClipboardContents {
    std::optional<std::string> text;
    std::optional<Image> image;
};
ClipboardContents saveClipboard(Clipboard& clipboard);
void restoreClipboard(Clipboard& clipboard, const ClipboardContents& contents);

// Saves the contents on construction and restores them on destruction.
class ScopedClipboardRestore {
public:
    explicit ScopedClipboardRestore(Clipboard& clipboard)
        : clipboard_(clipboard), saved_(saveClipboard(clipboard)) {}
    ~ScopedClipboardRestore() { restoreClipboard(clipboard_, saved_); }
    ScopedClipboardRestore(const ScopedClipboardRestore&) = delete;
    ScopedClipboardRestore& operator=(const ScopedClipboardRestore&) = delete;

private:
    Clipboard& clipboard_;
    ClipboardContents saved_;
};

} // namespace kv::platform

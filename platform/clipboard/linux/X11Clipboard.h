#pragma once
// The X11 CLIPBOARD selection. A dedicated owner thread, with its own X connection and hidden window,
// answers other programs' requests for what we put on the clipboard; it never touches GTK, so setting
// the clipboard from the main thread or a worker cannot deadlock against the main loop. Reads use a
// short-lived connection on the caller's thread and wait at most the time-out for the owner's answer.
// Contents we set live as long as this object (there is no clipboard manager to hand them to).

#include "platform/clipboard/Clipboard.h"

#include <memory>

namespace kv::platform {

class X11Clipboard final : public Clipboard {
public:
    static std::expected<std::unique_ptr<X11Clipboard>, ClipboardError>
    open(std::chrono::milliseconds readTimeout = std::chrono::milliseconds(1000));
    ~X11Clipboard() override;

    std::expected<std::string, ClipboardError> text() override;
    std::expected<void, ClipboardError> setText(const std::string& text) override;
    std::expected<Image, ClipboardError> image() override;
    std::expected<void, ClipboardError> setImage(const Image& image) override;
    void clear() override;
    bool waitUntilRead(std::chrono::milliseconds timeout) override;

    struct Owner;

private:
    explicit X11Clipboard(std::unique_ptr<Owner> owner, std::chrono::milliseconds readTimeout);
    std::expected<std::vector<uint8_t>, ClipboardError> read(const char* target);

    std::unique_ptr<Owner> owner_;
    std::chrono::milliseconds readTimeout_;
};

} // namespace kv::platform

/*
 * Keeps a text or an image in memory behind a mutex and counts the writes, so a test can use it
 * from several threads and check how often the clipboard was changed. Setting one kind drops the
 * other, as a new owner replaces a real selection whole.
 */
#pragma once
// An in-memory clipboard for unit tests.

#include "platform/clipboard/Clipboard.h"

#include <mutex>

namespace kv::platform {

class FakeClipboard final : public Clipboard {
public:
    std::expected<std::string, ClipboardError> text() override {
        std::lock_guard lock(mutex_);
        if (!text_)
            return std::unexpected(ClipboardError::empty);
        return *text_;
    }
    std::expected<void, ClipboardError> setText(const std::string& text) override {
        std::lock_guard lock(mutex_);
        text_ = text;
        image_.reset();
        ++writes_;
        return {};
    }
    std::expected<Image, ClipboardError> image() override {
        std::lock_guard lock(mutex_);
        if (!image_)
            return std::unexpected(ClipboardError::empty);
        return *image_;
    }
    std::expected<void, ClipboardError> setImage(const Image& image) override {
        std::lock_guard lock(mutex_);
        image_ = image;
        text_.reset();
        ++writes_;
        return {};
    }
    void clear() override {
        std::lock_guard lock(mutex_);
        text_.reset();
        image_.reset();
        // A clear counts as a write too, even on an empty clipboard.
        ++writes_;
    }
    // Returns at once, as if another program had read the contents.
    bool waitUntilRead(std::chrono::milliseconds) override { return true; }

    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::optional<Image> image_;
    int writes_ = 0;
};

} // namespace kv::platform

#include "agent/ActionSpace/Foreground/ForegroundSupport.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/ReturnValueText.h"
#include "agent/Core/ValueText.h"

#include <atomic>

namespace kv::agent {

namespace {

std::shared_ptr<platform::Clock> installedClock() {
    return agentEnvironment()->clock;
}

std::shared_ptr<platform::Clipboard> installedClipboard() {
    return agentEnvironment()->clipboard;
}

std::atomic<uint64_t> stateReadyPosts{0};

} // namespace

platform::Clock::TimePoint DeviceClock::now() const {
    auto clock = installedClock();
    return clock ? clock->now() : platform::systemClock().now();
}

std::chrono::system_clock::time_point DeviceClock::wallNow() const {
    auto clock = installedClock();
    return clock ? clock->wallNow() : platform::systemClock().wallNow();
}

bool DeviceClock::sleepFor(Duration d, const platform::CancellationToken& token) {
    auto clock = installedClock();
    return clock ? clock->sleepFor(d, token) : platform::systemClock().sleepFor(d, token);
}

platform::Clock& deviceClock() {
    static DeviceClock clock;
    return clock;
}

std::expected<std::string, platform::ClipboardError> DeviceClipboard::text() {
    auto c = installedClipboard();
    if (!c)
        return std::unexpected(platform::ClipboardError::noDisplay);
    return c->text();
}

std::expected<void, platform::ClipboardError> DeviceClipboard::setText(const std::string& text) {
    auto c = installedClipboard();
    if (!c)
        return std::unexpected(platform::ClipboardError::noDisplay);
    return c->setText(text);
}

std::expected<platform::Image, platform::ClipboardError> DeviceClipboard::image() {
    auto c = installedClipboard();
    if (!c)
        return std::unexpected(platform::ClipboardError::noDisplay);
    return c->image();
}

std::expected<void, platform::ClipboardError> DeviceClipboard::setImage(const platform::Image& image) {
    auto c = installedClipboard();
    if (!c)
        return std::unexpected(platform::ClipboardError::noDisplay);
    return c->setImage(image);
}

void DeviceClipboard::clear() {
    if (auto c = installedClipboard())
        c->clear();
}

bool DeviceClipboard::waitUntilRead(std::chrono::milliseconds timeout) {
    auto c = installedClipboard();
    return c ? c->waitUntilRead(timeout) : false;
}

void StateReadyCenter::post() {
    stateReadyPosts.fetch_add(1);
}

uint64_t StateReadyCenter::posts() {
    return stateReadyPosts.load();
}

std::string argumentsText(const Dictionary& arguments) {
    return stringifyValue(Value(arguments));
}

std::string maskedArgumentsText(const Dictionary& arguments,
                                std::initializer_list<std::string_view> secretKeys) {
    Dictionary masked;
    for (const auto& [key, value] : arguments) {
        const std::string* name = std::get_if<std::string>(&key);
        bool secret = false;
        for (std::string_view s : secretKeys)
            secret = secret || (name && *name == s);
        if (secret && value.string())
            masked.set(key, Value("<" + std::to_string(value.string()->size()) + " characters>"));
        else
            masked.set(key, value);
    }
    return argumentsText(masked);
}

std::string quotedList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out += ", ";
        out += quotedText(texts[i]);
    }
    return out + "]";
}

} // namespace kv::agent

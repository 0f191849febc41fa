#pragma once
// The active keyboard layout, for checks that depend on it.

#include <optional>
#include <string>

namespace kv::platform {

class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;
    // The layout's symbols name as the system lists it ("us", "pt", "br(abnt2)"); empty when unknown.
    virtual std::string layoutName() = 0;
    // The language the layout is for ("en", "pt", "de"...); absent when unknown.
    std::optional<std::string> languageCode();
};

// "us" and "gb" are English, "pt" and "br" Portuguese; other two-letter layouts name their language.
std::optional<std::string> languageForLayout(const std::string& layoutName);

class FixedKeyboardLayout final : public KeyboardLayout {
public:
    explicit FixedKeyboardLayout(std::string name) : name_(std::move(name)) {}
    std::string layoutName() override { return name_; }

private:
    std::string name_;
};

} // namespace kv::platform

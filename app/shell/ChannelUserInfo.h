#pragma once
// The dictionary a client posts to the command channel, as the handler reads it: each value is text,
// a Boolean or an integer; a value of any other wire type is kept as "other" and reads as absent.
// On the wire text is "s", a Boolean "b", and an integer any of "y n q i u x t" (a "t" above the
// signed 64-bit range counts as other).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

typedef struct _GVariant GVariant;

namespace kv::app {

struct OtherChannelValue {
    friend bool operator==(const OtherChannelValue&, const OtherChannelValue&) = default;
};
using ChannelValue = std::variant<OtherChannelValue, std::string, bool, std::int64_t>;

class ChannelUserInfo {
public:
    ChannelUserInfo() = default;
    ChannelUserInfo(std::initializer_list<std::pair<const std::string, ChannelValue>> values)
        : values_(values) {}

    // Read from an a{sv}; a value that is no variant dictionary gives an empty one.
    static ChannelUserInfo fromVariant(GVariant* dictionary);

    void set(std::string key, ChannelValue value) { values_[std::move(key)] = std::move(value); }
    bool contains(const std::string& key) const { return values_.contains(key); }

    // The value under key when it has that type; absent otherwise.
    std::optional<std::string> text(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;

private:
    std::map<std::string, ChannelValue> values_;
};

// One value of the wire in the handler's terms.
ChannelValue channelValueOf(GVariant* value);

} // namespace kv::app

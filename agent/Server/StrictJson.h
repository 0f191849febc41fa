#pragma once
// Reads a JSON object member by member into a record, the way a strict decoder does: a required member
// must be present with its type, an optional one may be absent or null. The first failure is kept,
// naming the member's path (e.g. "candidates[0].content.role"), and later reads do nothing.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

class StrictReader {
public:
    // error is shared by the readers of one decoding; a non-object value fails at once.
    StrictReader(const nlohmann::json& value, std::string path, std::string& error);

    bool ok() const { return error_.empty(); }
    std::string childPath(const std::string& key) const;
    void fail(const std::string& key, const std::string& expected);

    void text(const char* key, std::string& out);
    void optionalText(const char* key, std::optional<std::string>& out);
    void integer(const char* key, int64_t& out);
    void optionalNumber(const char* key, std::optional<double>& out);
    void texts(const char* key, std::vector<std::string>& out);

    // A text member that parse turns into a value; an unknown text fails.
    template <class T, class Parse> void enumeration(const char* key, Parse parse, T& out) {
        std::string raw;
        text(key, raw);
        if (!ok())
            return;
        if (auto value = parse(raw))
            out = *value;
        else
            fail(key, "a known value, not \"" + raw + "\"");
    }

    // A member object, read by read(StrictReader&).
    template <class Read> void object(const char* key, Read read) {
        if (const nlohmann::json* value = member(key, true)) {
            StrictReader child(*value, childPath(key), error_);
            if (child.ok())
                read(child);
        }
    }

    // A member array of objects, each read by read(StrictReader&).
    template <class Read> void objects(const char* key, Read read) {
        const nlohmann::json* value = member(key, true);
        if (!value)
            return;
        if (!value->is_array())
            return fail(key, "an array");
        for (std::size_t i = 0; i < value->size() && ok(); ++i) {
            StrictReader child((*value)[i], childPath(key) + "[" + std::to_string(i) + "]", error_);
            if (child.ok())
                read(child);
        }
    }

private:
    const nlohmann::json* member(const char* key, bool required);

    const nlohmann::json& value_;
    std::string path_;
    std::string& error_;
};

} // namespace kv::agent

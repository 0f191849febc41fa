#pragma once
// Reads a JSON object member by member into a record, the way a strict decoder does: a required member
// must be present with its type, an optional one may be absent or null. The first failure is kept,
// naming the member's path (e.g. "candidates[0].content.role"), and later reads do nothing. Nothing here
// throws: this is the only place that takes values out of JSON that came from outside.
//
// The lenient readers (lenientText, lenientInteger) give the fallback for a wrong type as well, for
// members that a reply may carry in forms the program does not use.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::llm::decode {

class StrictReader {
public:
    // error is shared by the readers of one decoding; a non-object value fails at once.
    StrictReader(const nlohmann::json& value, std::string path, std::string& error);

    bool ok() const { return error_.empty(); }
    // Paths are only spelt out when a failure names them.
    std::string path() const;
    std::string childPath(const std::string& key) const;
    void fail(const std::string& key, const std::string& expected);

    void text(const char* key, std::string& out);
    void optionalText(const char* key, std::optional<std::string>& out);
    // Absent or null: fallback; present, it must be a string.
    void textOr(const char* key, std::string& out, const std::string& fallback);
    void integer(const char* key, int64_t& out);
    void number(const char* key, double& out);
    void optionalNumber(const char* key, std::optional<double>& out);
    void texts(const char* key, std::vector<std::string>& out);
    void numbers(const char* key, std::vector<double>& out);

    std::optional<std::string> lenientText(const char* key) const;
    int64_t lenientInteger(const char* key, int64_t fallback) const;

    // The member itself; nullptr when absent or null.
    const nlohmann::json* find(const char* key) const;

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
            StrictReader child(*value, this, key, npos, error_);
            if (child.ok())
                read(child);
        }
    }

    // The same for a member that may be absent or null.
    template <class Read> void optionalObject(const char* key, Read read) {
        if (const nlohmann::json* value = member(key, false)) {
            StrictReader child(*value, this, key, npos, error_);
            if (child.ok())
                read(child);
        }
    }

    // A member read by read(StrictReader&) when it is an object; absent or of another type, it is
    // passed over.
    template <class Read> void lenientObject(const char* key, Read read) {
        const nlohmann::json* value = ok() ? find(key) : nullptr;
        if (value && value->is_object()) {
            StrictReader child(*value, this, key, npos, error_);
            read(child);
        }
    }

    // A member array of objects, each read by read(StrictReader&).
    template <class Read> void objects(const char* key, Read read) {
        if (const nlohmann::json* value = member(key, true))
            readObjects(key, *value, read);
    }

    // The same for a member that may be absent or null.
    template <class Read> void optionalObjects(const char* key, Read read) {
        if (const nlohmann::json* value = member(key, false))
            readObjects(key, *value, read);
    }

    // The text a value holds, if it is one.
    static std::optional<std::string> textOf(const nlohmann::json& value);

private:
    static constexpr std::size_t npos = std::size_t(-1);
    // A reader of the member key of parent (its element index, unless npos).
    StrictReader(const nlohmann::json& value, const StrictReader* parent, const char* key, std::size_t index,
                 std::string& error);
    void requireObject();
    const nlohmann::json* member(const char* key, bool required);

    template <class Read> void readObjects(const char* key, const nlohmann::json& value, Read read) {
        if (!value.is_array())
            return fail(key, "an array");
        for (std::size_t i = 0; i < value.size() && ok(); ++i) {
            StrictReader child(value[i], this, key, i, error_);
            if (child.ok())
                read(child);
        }
    }

    const nlohmann::json& value_;
    std::string rootPath_;
    const StrictReader* parent_ = nullptr;
    const char* key_ = nullptr;
    std::size_t index_ = npos;
    std::string& error_;
};

} // namespace kv::llm::decode

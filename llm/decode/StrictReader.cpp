/*
 * Copies the members of a JSON object into the caller's variables and checks their types on the
 * way. The strict reads go through member(), which looks a key up with find() and does nothing
 * once an error is recorded; the lenient ones call find() directly and record nothing. The error
 * is one string, held by reference and shared by a reader and its children, and empty means no
 * failure so far. Reads return no status, so the caller has to check that string before using the
 * values.
 */
#include "llm/decode/StrictReader.h"

namespace kv::llm::decode {

namespace {
std::string shown(const std::string& path) {
    return path.empty() ? std::string("the top level") : path;
}
} // namespace

StrictReader::StrictReader(const nlohmann::json& value, std::string path, std::string& error)
    : value_(value), rootPath_(std::move(path)), error_(error) {
    requireObject();
}

// Keeps pointers to the parent and the key instead of a path text, so both must outlive this
// reader.
StrictReader::StrictReader(const nlohmann::json& value, const StrictReader* parent, const char* key,
                           std::size_t index, std::string& error)
    : value_(value), parent_(parent), key_(key), index_(index), error_(error) {
    requireObject();
}

void StrictReader::requireObject() {
    if (error_.empty() && !value_.is_object())
        error_ = "typeMismatch at " + shown(path()) + ": expected an object";
}

std::string StrictReader::path() const {
    if (!parent_)
        return rootPath_;
    // Recurses up to the root. Element 0 of "candidates" under an empty root path gives
    // "candidates", then "candidates[0]"; childPath("role") on that reader gives
    // "candidates[0].role".
    std::string path = parent_->childPath(key_);
    if (index_ != npos)
        path += "[" + std::to_string(index_) + "]";
    return path;
}

std::string StrictReader::childPath(const std::string& key) const {
    const std::string own = path();
    return own.empty() ? key : own + "." + key;
}

void StrictReader::fail(const std::string& key, const std::string& expected) {
    if (error_.empty())
        error_ = "typeMismatch at " + childPath(key) + ": expected " + expected;
}

const nlohmann::json* StrictReader::find(const char* key) const {
    // A reader can exist over a non-object, because the constructor only records the error.
    if (!value_.is_object())
        return nullptr;
    auto it = value_.find(std::string_view(key));
    // Null counts as absent, so a required member that is null is reported as keyNotFound, not as
    // a wrong type.
    if (it == value_.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Returns nullptr after an earlier failure, for an absent optional member and for a missing
// required one; only the last records an error here.
const nlohmann::json* StrictReader::member(const char* key, bool required) {
    if (!ok())
        return nullptr;
    const nlohmann::json* found = find(key);
    if (!found && required)
        error_ = "keyNotFound \"" + std::string(key) + "\" at " + shown(path());
    return found;
}

std::optional<std::string> StrictReader::textOf(const nlohmann::json& value) {
    if (const auto* text = value.get_ptr<const std::string*>())
        return *text;
    return std::nullopt;
}

void StrictReader::text(const char* key, std::string& out) {
    if (const nlohmann::json* value = member(key, true)) {
        if (auto text = textOf(*value))
            out = std::move(*text);
        else
            fail(key, "a string");
    }
}

void StrictReader::optionalText(const char* key, std::optional<std::string>& out) {
    if (const nlohmann::json* value = member(key, false)) {
        if (auto text = textOf(*value))
            out = std::move(*text);
        else
            fail(key, "a string");
    }
}

// A wrong type leaves the local text empty, so out gets the fallback even though the error is set.
// The same happens after an earlier failure.
void StrictReader::textOr(const char* key, std::string& out, const std::string& fallback) {
    std::optional<std::string> text;
    optionalText(key, text);
    if (text)
        out = std::move(*text);
    else
        out = fallback;
}

// A number stored as floating point, such as 3.0, is refused and not rounded.
void StrictReader::integer(const char* key, int64_t& out) {
    if (const nlohmann::json* value = member(key, true)) {
        if (const auto* signedValue = value->get_ptr<const nlohmann::json::number_integer_t*>())
            out = *signedValue;
        else if (const auto* unsignedValue = value->get_ptr<const nlohmann::json::number_unsigned_t*>();
                 unsignedValue && *unsignedValue <= uint64_t(INT64_MAX))
            out = static_cast<int64_t>(*unsignedValue);
        else
            fail(key, "an integer");
    }
}

namespace {
// JSON 5 is stored as an integer and 5.0 as a float, so both kinds are tried.
std::optional<double> numberOf(const nlohmann::json& value) {
    if (const auto* f = value.get_ptr<const nlohmann::json::number_float_t*>())
        return *f;
    if (const auto* i = value.get_ptr<const nlohmann::json::number_integer_t*>())
        return static_cast<double>(*i);
    if (const auto* u = value.get_ptr<const nlohmann::json::number_unsigned_t*>())
        return static_cast<double>(*u);
    return std::nullopt;
}
} // namespace

void StrictReader::number(const char* key, double& out) {
    if (const nlohmann::json* value = member(key, true)) {
        if (auto n = numberOf(*value))
            out = *n;
        else
            fail(key, "a number");
    }
}

void StrictReader::optionalNumber(const char* key, std::optional<double>& out) {
    if (const nlohmann::json* value = member(key, false)) {
        if (auto n = numberOf(*value))
            out = *n;
        else
            fail(key, "a number");
    }
}

// Appends without clearing out, and keeps what was read before a failure: ["a", 5] under "stop"
// adds "a", then fails at "stop[1]". A null element fails too, unlike a null optional member.
void StrictReader::texts(const char* key, std::vector<std::string>& out) {
    const nlohmann::json* value = member(key, true);
    if (!value)
        return;
    if (!value->is_array())
        return fail(key, "an array");
    for (std::size_t i = 0; i < value->size(); ++i) {
        auto text = textOf((*value)[i]);
        if (!text)
            return fail(std::string(key) + "[" + std::to_string(i) + "]", "a string");
        out.push_back(std::move(*text));
    }
}

void StrictReader::numbers(const char* key, std::vector<double>& out) {
    const nlohmann::json* value = member(key, true);
    if (!value)
        return;
    if (!value->is_array())
        return fail(key, "an array");
    out.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
        auto n = numberOf((*value)[i]);
        if (!n)
            return fail(std::string(key) + "[" + std::to_string(i) + "]", "a number");
        out.push_back(*n);
    }
}

// Does not look at the error, so it still answers after a strict read has failed.
std::optional<std::string> StrictReader::lenientText(const char* key) const {
    if (const nlohmann::json* value = find(key))
        return textOf(*value);
    return std::nullopt;
}

int64_t StrictReader::lenientInteger(const char* key, int64_t fallback) const {
    const nlohmann::json* value = find(key);
    if (!value)
        return fallback;
    if (const auto* i = value->get_ptr<const nlohmann::json::number_integer_t*>())
        return *i;
    if (const auto* u = value->get_ptr<const nlohmann::json::number_unsigned_t*>();
        u && *u <= uint64_t(INT64_MAX))
        return static_cast<int64_t>(*u);
    return fallback;
}

} // namespace kv::llm::decode

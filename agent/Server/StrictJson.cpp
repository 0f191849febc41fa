#include "agent/Server/StrictJson.h"

namespace kv::agent {

StrictReader::StrictReader(const nlohmann::json& value, std::string path, std::string& error)
    : value_(value), path_(std::move(path)), error_(error) {
    if (error_.empty() && !value_.is_object())
        error_ = "typeMismatch at " + (path_.empty() ? std::string("the top level") : path_) +
                 ": expected an object";
}

std::string StrictReader::childPath(const std::string& key) const {
    return path_.empty() ? key : path_ + "." + key;
}

void StrictReader::fail(const std::string& key, const std::string& expected) {
    if (error_.empty())
        error_ = "typeMismatch at " + childPath(key) + ": expected " + expected;
}

const nlohmann::json* StrictReader::member(const char* key, bool required) {
    if (!ok())
        return nullptr;
    auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) {
        if (required)
            error_ = "keyNotFound \"" + std::string(key) + "\" at " +
                     (path_.empty() ? std::string("the top level") : path_);
        return nullptr;
    }
    return &*it;
}

void StrictReader::text(const char* key, std::string& out) {
    if (const nlohmann::json* value = member(key, true)) {
        if (value->is_string())
            out = value->get<std::string>();
        else
            fail(key, "a string");
    }
}

void StrictReader::optionalText(const char* key, std::optional<std::string>& out) {
    if (const nlohmann::json* value = member(key, false)) {
        if (value->is_string())
            out = value->get<std::string>();
        else
            fail(key, "a string");
    }
}

void StrictReader::integer(const char* key, int64_t& out) {
    if (const nlohmann::json* value = member(key, true)) {
        if (value->is_number_integer() &&
            !(value->is_number_unsigned() && value->get<uint64_t>() > INT64_MAX))
            out = value->get<int64_t>();
        else
            fail(key, "an integer");
    }
}

void StrictReader::optionalNumber(const char* key, std::optional<double>& out) {
    if (const nlohmann::json* value = member(key, false)) {
        if (value->is_number())
            out = value->get<double>();
        else
            fail(key, "a number");
    }
}

void StrictReader::texts(const char* key, std::vector<std::string>& out) {
    const nlohmann::json* value = member(key, true);
    if (!value)
        return;
    if (!value->is_array())
        return fail(key, "an array");
    for (std::size_t i = 0; i < value->size(); ++i) {
        if (!(*value)[i].is_string())
            return fail(std::string(key) + "[" + std::to_string(i) + "]", "a string");
        out.push_back((*value)[i].get<std::string>());
    }
}

} // namespace kv::agent

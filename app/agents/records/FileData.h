#pragma once
// One file of an annotation upload: its stored name, a description (empty in the run uploads) and
// its content, a text or an object stored as a JSON file. Travels as {"fileName", "description",
// "fileData"}.

#include <nlohmann/json.hpp>

#include <string>

namespace kv::app {

struct FileData {
    std::string fileName;
    std::string description;
    nlohmann::ordered_json fileData;

    nlohmann::ordered_json toJson() const {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["fileName"] = fileName;
        out["description"] = description;
        out["fileData"] = fileData;
        return out;
    }
};

} // namespace kv::app

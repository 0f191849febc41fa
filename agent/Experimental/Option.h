#pragma once
// One plan node (a subtask): its name and instructions, the context it was planned in, an
// observation slot and the code that carried it out. Plans, queues and the executor pass subtasks
// as Options.
//
// JSON keys equal the field names. An Option decodes with every key missing or null (a model may
// write a node with only "name" and "info"); a present "context" or "state" must be complete.
// Encoding writes every key of all three records.

#include "llm/decode/StrictReader.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <vector>

namespace kv::agent {

struct OptionContext {
    std::string task;
    std::string plan;
    std::vector<std::string> actionHistory;
    friend bool operator==(const OptionContext&, const OptionContext&) = default;
    // "OptionContext(task: \"…\", plan: \"…\", actionHistory: [\"…\", …])".
    std::string description() const;
};

struct Obs {
    std::string tree;
    std::string image;
    friend bool operator==(const Obs&, const Obs&) = default;
};

struct Option {
    std::string name;
    std::string info;
    OptionContext context;
    Obs state;
    std::string code;

    Option() = default;
    Option(std::string name, std::string info) : name(std::move(name)), info(std::move(info)) {}
    friend bool operator==(const Option&, const Option&) = default;

    // Name, info, context, an omitted observation and the code, one line each.
    void printDetails() const;
    // "(name: <name>, info: <info>)".
    std::string shortDescription() const;
};

nlohmann::ordered_json toJson(const OptionContext& context);
nlohmann::ordered_json toJson(const Obs& observation);
nlohmann::ordered_json toJson(const Option& option);

// Reads an option from the reader's object; a failure is kept in the reader.
void readOption(llm::decode::StrictReader& reader, Option& option);
// The error names the member that failed.
std::expected<Option, std::string> optionFromJson(const nlohmann::json& json);

} // namespace kv::agent

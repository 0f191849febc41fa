#pragma once
// Keys and tokens given to the program in its environment. Every child process inherits the
// environment (the web process, the network process, the D-Bus proxy, programs the agent opens), and
// anyone who may read /proc/<pid>/environ of one of them would read the keys there. So the program
// takes them out of its environment once at start-up, before any child starts, and its
// configuration answers from the copy kept here.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::llm {

class SecretEnvironment {
public:
    SecretEnvironment() = default;
    explicit SecretEnvironment(std::map<std::string, std::string> values)
        : values_(values.begin(), values.end()) {}

    // Moves every secret variable (see isSecretVariable) out of the process environment, registering
    // each value for redaction (llm/Redaction.h). Call it
    // before any thread or child process starts: the environment is not thread-safe.
    static SecretEnvironment takeFromProcess();

    // The value of an environment name such as KV_LLM_GROQ_APIKEY; an empty value counts as absent.
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, std::string, std::less<>> values_;
};

// A variable of ours (KV_...) whose name ends in KEY, TOKEN, SECRET or PASSWORD: the names that
// environmentName gives the accounts of keys and tokens (llm.groq.apiKey -> KV_LLM_GROQ_APIKEY).
bool isSecretVariable(std::string_view name);

} // namespace kv::llm

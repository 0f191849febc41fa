#include "llm/SecretEnvironment.h"

#include "llm/Redaction.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kv::llm {

bool isSecretVariable(std::string_view name) {
    if (!name.starts_with("KV_"))
        return false;
    for (std::string_view ending : {"KEY", "TOKEN", "SECRET", "PASSWORD"})
        if (name.size() > 3 + ending.size() && name.ends_with(ending))
            return true;
    return false;
}

SecretEnvironment SecretEnvironment::takeFromProcess() {
    std::map<std::string, std::string> values;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || !isSecretVariable(text.substr(0, equals)))
            continue;
        const std::string value(text.substr(equals + 1));
        registerSecretForRedaction(value);
        values.emplace(std::string(text.substr(0, equals)), value);
        // The strings the program started with are what /proc/<pid>/environ shows for its whole
        // life, whatever unsetenv does: blank the value in place.
        std::memset(*entry + equals + 1, '\0', text.size() - equals - 1);
    }
    // Removed after the walk: unsetenv rearranges the array being walked.
    for (const auto& [name, value] : values)
        ::unsetenv(name.c_str());
    return SecretEnvironment(std::move(values));
}

std::optional<std::string> SecretEnvironment::value(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> SecretEnvironment::names() const {
    std::vector<std::string> out;
    for (const auto& [name, value] : values_)
        out.push_back(name);
    return out;
}

} // namespace kv::llm

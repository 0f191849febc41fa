/*
 * Maps each kind of check to its wire text and back. The reverse lookup compares against toString,
 * so each spelling is written in one place.
 */
#pragma once
// What the verifier is asked to judge; its wire value goes out as "purpose".

#include <optional>
#include <string_view>

namespace kv::app {

enum class VerificationType { verify_subtask, verify_task, verify_system1_task };

inline std::string_view toString(VerificationType type) {
    switch (type) {
    case VerificationType::verify_subtask:
        return "verify_subtask";
    case VerificationType::verify_task:
        return "verify_task";
    case VerificationType::verify_system1_task:
        return "verify_system1_task";
    }
    // Reached by a value outside the enumerators, such as a cast integer.
    return "verify_task";
}

inline std::optional<VerificationType> verificationTypeFromString(std::string_view text) {
    // A new type has to join this list, or its text gives nullopt.
    for (auto type : {VerificationType::verify_subtask, VerificationType::verify_task,
                      VerificationType::verify_system1_task})
        if (toString(type) == text)
            return type;
    return std::nullopt;
}

} // namespace kv::app

#pragma once
// Inspects generated code in the action-script syntax and reports which function it calls and with
// which literal labelled arguments, or that the call is not a plain function call. The result is
// that of the last call examined in source order: calls in statements (also behind try or await),
// and calls that are the whole initialiser of a declaration; calls nested inside another call's
// arguments or trailing closures are not examined.

#include "agent/Orchestration/ActionOrchestration.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kv::agent {

class ActionOrchestration::SyntaxChecker {
public:
    // A string literal's text as written between the quotes, a Boolean, a decimal integer (0 when
    // the literal is not plain decimal), or the empty text for any other expression.
    using ArgumentValue = std::variant<std::string, bool, int64_t>;

    struct FuncCallSetting {
        std::string name;
        std::map<std::string, ArgumentValue> arguments; // by label; unlabelled arguments are left out
        friend bool operator==(const FuncCallSetting&, const FuncCallSetting&) = default;
    };

    struct ParseOutcome {
        enum class Kind { success, incorrect, unknown };
        Kind kind = Kind::unknown;
        std::optional<FuncCallSetting> setting; // with success only
        friend bool operator==(const ParseOutcome&, const ParseOutcome&) = default;
    };

    SyntaxChecker() = delete;
    static ParseOutcome check(std::string_view code);
};

} // namespace kv::agent

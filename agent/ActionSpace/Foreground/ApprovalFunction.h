#pragma once
// The caller's approval function that primitives find under "confirmFunction": it shows the
// request to the user (pointing at a screen rectangle when given) and answers with an outcome
// kind; only `success` means approved. Whoever supplies it decides where its interface runs (the
// application hops to the main actor); primitives call it on their own thread and wait.

#include "agent/Core/Value.h"
#include "platform/core/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::agent {

class ApprovalFunction final : public OpaqueValue {
public:
    // request text, rectangle to point at, flag (true for typing and shortcuts, false for clicks).
    using Handler = std::function<OutcomeType(const std::string&, std::optional<platform::Rect>, bool)>;

    explicit ApprovalFunction(Handler handler) : handler_(std::move(handler)) {}
    static Value make(Handler handler) {
        return Value(OpaquePtr(std::make_shared<ApprovalFunction>(std::move(handler))));
    }

    OutcomeType operator()(const std::string& request, std::optional<platform::Rect> rectangle,
                           bool flag) const {
        return handler_ ? handler_(request, rectangle, flag) : OutcomeType::failure;
    }
    std::string description() const override { return "(Function)"; }
    std::string typeName() const override { return "ConfirmFunction"; }

    // The approval function held by a value, or null.
    static const ApprovalFunction* from(const Value* value) {
        if (!value)
            return nullptr;
        const OpaquePtr* opaque = value->get<OpaquePtr>();
        return opaque ? dynamic_cast<const ApprovalFunction*>(opaque->get()) : nullptr;
    }

private:
    Handler handler_;
};

} // namespace kv::agent

#pragma once
// Lets the script interpreter look names up in a primitive controller's table.

#include "agent/ActionSpace/PrimeActionProtocol.h"
#include "agent/KevoLang/PrimitiveLookup.h"

#include <memory>

namespace kv::agent {

class PrimitiveLookupAdapter final : public KevoLang::PrimitiveLookup {
public:
    explicit PrimitiveLookupAdapter(std::shared_ptr<PrimeActionProtocol> controller)
        : controller_(std::move(controller)) {}

    std::optional<KevoLang::PrimitiveFunction> getPrimitiveAction(const std::string& name) override {
        return controller_->getPrimitiveAction(name);
    }
    const std::shared_ptr<PrimeActionProtocol>& controller() const { return controller_; }

private:
    std::shared_ptr<PrimeActionProtocol> controller_;
};

} // namespace kv::agent

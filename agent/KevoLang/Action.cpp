/*
 * Parses a script into a tree, walks it with a visitor on a thread other than the main one, prints
 * the last messages, and returns the outcome kind with its full record.
 */
#include "agent/KevoLang/Action.h"

#include "platform/core/MainActor.h"

#include <cstdio>

namespace kv::agent::KevoLang {

Action::Action(std::string code, std::shared_ptr<PrimitiveLookup> primeAction, RunOptions options)
    : node_(parse(std::move(code))), console_(options.console) {
    // The initializer list copies the console out of the options before this line moves them away.
    // The visitor works on the tree that node_ owns, so the tree has to exist first.
    visitor_ = std::make_unique<ASTVisitor>(*node_, std::move(primeAction), std::move(options));
}

std::pair<OutcomeType, std::shared_ptr<OutcomeV2>> Action::run() {
    auto print = [this](std::string_view line) {
        if (console_) {
            console_(line);
        } else {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        }
    };
    if (platform::MainActor::isMainThread()) {
        auto outcome = visitor_->lastOutcomeV2();
        outcome->setResult(OutcomeType::failure);
        outcome->appendMessage("scripts cannot run on the main thread");
        return {OutcomeType::failure, outcome};
    }
    visitor_->walk();
    print("Log from outcomeV2");
    print("---------------");
    for (const auto& message : visitor_->lastOutcomeV2()->lastMessages(5))
        print(message);
    print("---------------");
    return {visitor_->lastOutcome(), visitor_->lastOutcomeV2()};
}

} // namespace kv::agent::KevoLang

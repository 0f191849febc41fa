/*
 * Builds the table of named actions that programs call and supplies the behaviour controllers have
 * in common. Each default entry is a closure that holds the controller and passes the argument
 * dictionary either to one of its virtual operations or to a free function that also gets its
 * environment. A guard around every entry turns exceptions into outcomes. Lookup by name asks the
 * controller for a fresh table and hands out a copy of the entry.
 */
#include "agent/ActionSpace/PrimeActionProtocol.h"

#include "agent/ActionSpace/Primitives/AttributePrimitives.h"
#include "agent/ActionSpace/Primitives/CellPrimitives.h"
#include "agent/ActionSpace/Primitives/DictionaryPrimitives.h"
#include "agent/ActionSpace/Primitives/MessageText.h"
#include "agent/ActionSpace/Primitives/SystemPrimitives.h"

namespace kv::agent {

namespace {

std::optional<Value> done(const Dictionary&) {
    return Value(OutcomeV2::make(OutcomeType::success, {"Subtask is done."}));
}

std::optional<Value> failPrimitive(const Dictionary& arguments) {
    // The empty key holds the unlabelled argument. A missing or non-string value gives the default
    // text, while an empty string is kept as the message.
    const Value* message = arguments.find("");
    const std::string* text = message ? message->string() : nullptr;
    return Value(OutcomeV2::make(OutcomeType::failure, {text ? *text : "Subtask failed."}));
}

using SharedPrimitive = std::optional<Value> (*)(const Dictionary&, const PrimitiveEnvironment&);
using Requirement = std::optional<Value> (PrimeActionProtocol::*)(const Dictionary&);

} // namespace

PrimitiveAction guardedAction(PrimitiveAction action) {
    return [action = std::move(action)](const Dictionary& arguments) -> std::optional<Value> {
        try {
            return action(arguments);
        } catch (const OutcomeError& error) {
            // An OutcomeError carrying a null outcome falls through to the generic failure below,
            // so the caller never gets a Value made from a null pointer here.
            if (error.outcome())
                return Value(error.outcome());
        } catch (...) {
        }
        return Value(OutcomeV2::make(OutcomeType::failure, {"an unknown error occured"}));
    };
}

PrimeActionProtocol::PrimeActionProtocol(PrimitiveEnvironment environment)
    : environment_(completeEnvironment(std::move(environment))) {}

std::optional<Value> PrimeActionProtocol::writeToFile(const Dictionary& arguments) {
    return writeToFilePrimitive(arguments, environment_);
}

std::optional<Value> PrimeActionProtocol::typing(const Dictionary&, TypingMethod) {
    return Value(OutcomeV2::make(OutcomeType::failure, {"This controller does not type text."}));
}

std::optional<PrimitiveAction> PrimeActionProtocol::getPrimitiveAction(const std::string& name) {
    PrimitiveTable table = primitives();
    auto it = table.find(name);
    if (it == table.end()) {
        consoleLine("Primitive action " + name + " not found.");
        return std::nullopt;
    }
    // The returned copy outlives the local table, and for default entries it also keeps the
    // controller alive through the captured pointer.
    return it->second;
}

PrimitiveTable PrimeActionProtocol::makeDefaultPrimitives() {
    // Throws std::bad_weak_ptr unless a shared_ptr already owns the controller, so this cannot be
    // called from a constructor.
    std::shared_ptr<PrimeActionProtocol> self = shared_from_this();
    PrimitiveTable table;
    // Room for the 35 default names plus 13 more before the map has to rehash.
    table.reserve(48);
    auto requirement = [&](std::initializer_list<const char*> names, Requirement operation) {
        // The call through a member pointer is still virtual, so a controller's override runs
        // although the table names the base class operation.
        PrimitiveAction action = guardedAction(
            [self, operation](const Dictionary& arguments) { return ((*self).*operation)(arguments); });
        // Aliases share the same behaviour. emplace keeps an existing entry, so a controller that
        // wants to replace a default must assign to the key instead of emplacing it again.
        for (const char* name : names)
            table.emplace(name, action);
    };
    auto shared = [&](std::initializer_list<const char*> names, SharedPrimitive primitive) {
        PrimitiveAction action = guardedAction([self, primitive](const Dictionary& arguments) {
            return primitive(arguments, self->environment());
        });
        for (const char* name : names)
            table.emplace(name, action);
    };

    requirement({"Open", "open"}, &PrimeActionProtocol::open);
    requirement({"Type"}, &PrimeActionProtocol::type);
    // Goes through typing rather than an operation of its own, so it fails with an outcome on
    // controllers that do not override typing.
    table.emplace("SetValue", guardedAction([self](const Dictionary& arguments) {
                      return self->typing(arguments, TypingMethod::setValue);
                  }));
    requirement({"Click", "click"}, &PrimeActionProtocol::click);
    requirement({"Respond", "respond"}, &PrimeActionProtocol::respond);
    requirement({"ConceptsExist"}, &PrimeActionProtocol::conceptsExist);
    shared({"GetAttributesOfElements"}, getAttributesOfElementsPrimitive);
    requirement({"GetContent"}, &PrimeActionProtocol::getContent);
    requirement({"GetElements"}, &PrimeActionProtocol::getElements);
    shared({"GetStructuredDescription"}, getStructuredDescriptionPrimitive);
    requirement({"LLM"}, &PrimeActionProtocol::llm);
    shared({"GetCells"}, getCellsPrimitive);
    shared({"GetCellValue"}, getCellValuePrimitive);
    shared({"GetCellLabel"}, getCellLabelPrimitive);
    shared({"GetDictFromJson"}, getDictFromJsonPrimitive);
    shared({"GetJSONFromDict"}, getJSONFromDictPrimitive);
    shared({"SoftDictLookup"}, softDictLookupPrimitive);
    shared({"CopyToClipboard", "copyToClipboard"}, copyToClipboardPrimitive);
    shared({"GetFromClipboard", "getFromClipboard"}, getFromClipboardPrimitive);
    shared({"Wait", "wait"}, waitPrimitive);
    requirement({"WaitForConcepts"}, &PrimeActionProtocol::waitForConcepts);
    requirement({"SaveScreenshot"}, &PrimeActionProtocol::saveScreenshot);
    requirement({"ScreenshotToClipboard"}, &PrimeActionProtocol::screenshotToClipboard);
    shared({"GetCellIndices"}, getCellIndicesPrimitive);
    shared({"GetTableColumn"}, getTableColumnPrimitive);
    shared({"ReadFile"}, readFilePrimitive);
    requirement({"WriteToFile"}, &PrimeActionProtocol::writeToFile);
    table.emplace("Done", guardedAction(done));
    table.emplace("Fail", guardedAction(failPrimitive));
    return table;
}

std::shared_ptr<OutcomeV2> PrimeActionProtocol::SetValue(const std::string&, const SetValueArguments&) {
    return OutcomeV2::make(
        OutcomeType::failure,
        {"SetValue is a dummy function just for generating docstrings. Should not be calling it."});
}

} // namespace kv::agent

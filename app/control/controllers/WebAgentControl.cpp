/*
 * Carries out an agent's actions on a web page: typing, clicking, reading content, waiting for
 * concepts and running small page scripts. Most actions start from webViewElement(), gather
 * matches with candidates() and work through the accessibility tree, while clickJS and
 * getElementJS run JavaScript in the selected tab. Outcomes carry messages that say why an action
 * stopped. The links to tabs, chat and messages are optional and tested before use. Two free
 * functions at the end ask GTK about a dark theme and run a delayed call on the GLib main loop.
 */
#include "app/control/controllers/WebAgentControl.h"

#include "agent/ActionSpace/Primitives/ElementValues.h"
#include "agent/Core/ReturnValueText.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Kevolax/SubtreeText.h"
#include "agent/Utilities/BoWPairedJaccard.h"
#include "agent/element/SearchMemoBackend.h"
#include "app/browser/PlainTextFromHTML.h"
#include "app/control/controllers/PageScripts.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace kv::app {
namespace {

using agent::Dictionary;
using agent::OutcomeType;
using agent::OutcomeV2;
using agent::UIElement;
using agent::Value;

// Null stands for a missing key, so callers test the result before reading it. Nothing is copied
// here: do not use the pointer after the arguments are gone.
const std::string* text(const Dictionary& arguments, const char* key) {
    const auto* value = arguments.find(key);
    return value ? value->string() : nullptr;
}

std::optional<std::vector<std::string>> texts(const Dictionary& arguments, const char* key) {
    const auto* value = arguments.find(key);
    const auto* list = value ? value->list() : nullptr;
    // One entry that is not a string refuses the whole list, which is what lets the loop below
    // dereference each string. An empty list passes and gives an empty vector, not nullopt.
    if (!list || !list->allStrings())
        return std::nullopt;
    std::vector<std::string> items;
    for (const auto& item : *list)
        items.push_back(*item.string());
    return items;
}

// Sorts a copy with the best match to the query in front, which click() and getElements() rely on.
// The sort is stable, so elements that score alike keep the order the search gave them.
std::vector<UIElement> ranked(std::vector<UIElement> elements, const std::string& query) {
    std::stable_sort(elements.begin(), elements.end(), [&](const UIElement& a, const UIElement& b) {
        return agent::ranksBefore(agent::BoWPairedJaccard::similarity(query, a.overallDescription()),
                                  agent::BoWPairedJaccard::similarity(query, b.overallDescription()));
    });
    return elements;
}

// Meant for messages: items a and b give ["a", "b"], and no items give []. Quotes inside an item
// are not escaped.
std::string quotedList(const std::vector<std::string>& items) {
    std::string list = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        list += (i ? ", \"" : "\"") + items[i] + "\"";
    return list + "]";
}

// A parent is added before its children, so the output has at least one entry, the root's own
// description.
void collectDescriptionsFrom(const UIElement& element, std::vector<std::string>& out) {
    out.push_back(element.overallDescription());
    for (const auto& child : element.children())
        collectDescriptionsFrom(child, out);
}

// What an element's overall description reads: everything a concept search reads but the frame.
// A frame costs a call per node on the bus, and one per text run beside it.
const std::vector<std::string>& describedParts() {
    // Built once, on the first call, from a copy of the backend's list; the returned reference
    // stays valid for the rest of the program.
    static const std::vector<std::string> parts = [] {
        std::vector<std::string> all = agent::SearchMemoBackend::everyDescriptionPart();
        std::erase(all, std::string("AXFrame"));
        return all;
    }();
    return parts;
}

// Every element's overall description under the root, in tree order. The subtree is read in bulk
// first: a call on the bus per attribute of every element would take seconds on a long page.
void collectDescriptions(const UIElement& root, std::vector<std::string>& out) {
    auto memo = std::make_shared<agent::SearchMemoBackend>(root.backendPtr());
    memo->prefetch(root.node(), describedParts());
    // The root is rebuilt over the memo with the same node, so the walk reads through the
    // prefetched memo. Walking the original root would go back to its own backend for every
    // element.
    collectDescriptionsFrom(UIElement(memo, root.environmentPtr(), root.node()), out);
    // Sealing comes after the walk, when nothing here reads through the memo any more.
    memo->seal();
}

// dispatchEvent returns false when a listener cancelled the event, so "handled" means that the
// page called preventDefault. requestSubmit is preferred because it runs validation and fires the
// submit event, which submit() skips. The script returns whether the element exists, not whether
// anything was submitted.
constexpr std::string_view enterScript = R"JS(
const element = document.getElementById(id);
if (element) {
    element.focus();
    const init = {key: "Enter", code: "Enter", keyCode: 13, which: 13, bubbles: true, cancelable: true};
    const handled = !element.dispatchEvent(new KeyboardEvent("keydown", init));
    // A made-up key event has no default action: Enter in a form's text field submits the form
    // the way the browser would, unless the page took the key itself.
    if (!handled && element.tagName === "INPUT" && element.form) {
        if (typeof element.form.requestSubmit === "function")
            element.form.requestSubmit();
        else
            element.form.submit();
    }
    element.dispatchEvent(new KeyboardEvent("keyup", init));
}
return element !== null;
)JS";

// The id is tried before the class. getElementsByClassName accepts several names separated by
// blanks, so a whole class attribute as reported by findTextScript works as the identifier.
// Elements without a click method, such as SVG ones, get a mouse event instead.
constexpr std::string_view clickByIdentifierScript = R"JS(
const element = document.getElementById(identifier) || document.getElementsByClassName(identifier)[0];
if (!element)
    return false;
if (typeof element.click === "function")
    element.click();
else
    element.dispatchEvent(new MouseEvent("click", {view: window, bubbles: true, cancelable: true}));
return true;
)JS";

// Searches depth first and yields the parent of the first text node that contains the text,
// ignoring case. Each text node is tested alone, so words split by inner markup do not match as
// one phrase. The className test is needed because SVG elements hold an object there, not a
// string. The identifier is the id if there is one, then the class, then the opening tag written
// out.
constexpr std::string_view findTextScript = R"JS(
const wanted = searchText.toLowerCase();
const search = (node) => {
    if (node.nodeType === Node.TEXT_NODE)
        return node.textContent.toLowerCase().includes(wanted) ? node.parentElement : null;
    if (node.nodeType !== Node.ELEMENT_NODE)
        return null;
    for (const child of node.childNodes) {
        const found = search(child);
        if (found)
            return found;
    }
    return null;
};
const element = document.body ? search(document.body) : null;
if (!element)
    return {found: false};
console.log("Found element:", element);
element.scrollIntoView({behavior: "smooth", block: "center"});
if (element.id)
    return {found: true, identifier: element.id, type: "id"};
if (typeof element.className === "string" && element.className)
    return {found: true, identifier: element.className, type: "class"};
const attributes = Array.from(element.attributes).map((a) => `${a.name}="${a.value}"`).join(" ");
return {found: true, identifier: `<${element.tagName.toLowerCase()} ${attributes}>`, type: "tag"};
)JS";

} // namespace

WebAgentControl::WebAgentControl(WebAgentControlLinks links, agent::PrimitiveEnvironment environment)
    : PrimeActionProtocol(std::move(environment)), links_(std::move(links)) {}

agent::PrimitiveTable WebAgentControl::primitives() {
    auto table = makeDefaultPrimitives();
    // The actions hold a weak pointer, so keeping the table does not keep this object alive; an
    // action run after the object is gone returns nullopt. shared_from_this needs the object to be
    // owned by a shared_ptr already.
    std::weak_ptr<WebAgentControl> weak = std::static_pointer_cast<WebAgentControl>(shared_from_this());
    const std::pair<const char*, std::optional<Value> (WebAgentControl::*)(const Dictionary&)>
        browserActions[] = {
            {"getElementJS", &WebAgentControl::getElementJS},
            {"clickJS", &WebAgentControl::clickJS},
        };
    for (const auto& [name, method] : browserActions) {
        // A name already in the defaults is reported and then replaced, so the browser action
        // wins.
        if (table.count(name))
            std::cerr << "Warning: Key '" << name
                      << "' from browserActions already exists in defaultActions\n";
        // The method pointer is copied into the closure because browserActions is a local array,
        // gone by the time the action runs.
        table[name] = agent::guardedAction(
            [weak, method = method](const Dictionary& arguments) -> std::optional<Value> {
                auto self = weak.lock();
                if (!self)
                    return std::nullopt;
                return ((*self).*method)(arguments);
            });
    }
    return table;
}

// Tries the accessibility interface first and the page script second. The script acts on whatever
// has the focus, so a field that refuses the focus ends the attempt before another element could
// be changed.
bool WebAgentControl::setFieldValue(const UIElement& field, const std::string& value) {
    if (field.setAttribute("AXValue", platform::AxValue(value)))
        return true;
    // Page fields take no value through the accessibility interface: the field is focused and
    // its value set through the page (its native setter, with input and change events).
    if (!links_.browserTab || !field.setAttribute("AXFocused", platform::AxValue(true)))
        return false;
    const auto set =
        links_.browserTab->callJavaScript(std::string(pagescripts::setFocusedValue), {{"value", value}});
    // A script error and any answer other than true both count as failure.
    if (!set || *set != true)
        return false;
    // The accessibility tree shows the new value a moment later.
    for (int attempt = 0; attempt < 10 && field.value().value_or("") != value; ++attempt)
        environment().clock->sleep(fieldSettle, environment().cancellation);
    // This is also reached when ten waits pass without the tree showing the value: true means that
    // the script accepted it, not that the tree confirmed it. type() therefore reads the field
    // again.
    return true;
}

std::optional<UIElement> WebAgentControl::webViewElement() {
    return links_.browserTab ? links_.browserTab->webViewElement() : std::nullopt;
}

// Keeps two cases apart for the callers: nullopt when the search gave no element list, and an
// empty vector when it ran and matched nothing.
std::optional<std::vector<UIElement>> WebAgentControl::candidates(const std::string& description,
                                                                  const UIElement& root) {
    agent::Kevolax::GetElementsArguments query;
    query.elemOverallDescription = description;
    query.root = root;
    const auto found = agent::Kevolax::getElements(environment().actingEnvironment(), query);
    const auto* elements = found ? std::get_if<std::vector<UIElement>>(&*found) : nullptr;
    if (!elements)
        return std::nullopt;
    return *elements;
}

void WebAgentControl::say(const std::string& message) {
    if (links_.addAgentMessage)
        links_.addAgentMessage(message);
}

std::optional<Value> WebAgentControl::open(const Dictionary& arguments) {
    const auto* url = text(arguments, "url");
    if (!url)
        return Value(OutcomeV2::make());
    // A missing link counts as not opened, the same as a link that returns false.
    const bool opened = links_.openInSelectedTab && links_.openInSelectedTab(*url);
    environment().clock->sleep(std::chrono::milliseconds(100), environment().cancellation);
    if (!opened)
        return Value(OutcomeV2::make(OutcomeType::failure, {"no selected tab to open " + *url + " in"}));
    return Value(OutcomeV2::make(OutcomeType::success));
}

// Tries the matching fields one after another, in the order the search returned them, until one
// shows the expected text. Fields that do not are given back their old value, so at most one is
// meant to stay changed. With withReturn set, Enter is then sent to that field through the page.
std::optional<Value> WebAgentControl::type(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    const auto* at = text(arguments, "at");
    const auto* typed = text(arguments, "text");
    if (!at) {
        outcome->addMessage("input required: at");
        return Value(outcome);
    }
    if (!typed) {
        outcome->addMessage("input required: text");
        return Value(outcome);
    }
    // A missing web view and a failed search both leave found empty and so share one message.
    const auto root = webViewElement();
    const auto found = root ? candidates(*at, *root) : std::nullopt;
    if (!found) {
        outcome->addMessage("unable to connect with browser, aborting");
        return Value(outcome);
    }
    Logger::debug("after getElements");
    std::optional<UIElement> target;
    for (const auto& candidate : *found) {
        // The old value has to be read before the field is set: both the check and the restoring
        // below need it.
        const auto old = candidate.value().value_or("");
        if (!setFieldValue(candidate, *typed)) {
            Logger::error("found error");
            continue;
        }
        // The field is accepted when it reads its old text followed by the typed text: one that
        // was empty and was given "abc" must now read "abc".
        if (candidate.value().value_or("") == old + *typed) {
            target = candidate;
            break;
        }
        // Not the field meant: give it back what it held.
        (void)setFieldValue(candidate, old);
    }
    if (!target) {
        outcome->addMessage("no avaliable typing object found");
        return Value(outcome);
    }
    outcome->addMessage("type is successful");
    const auto* withReturn = arguments.find("withReturn");
    // A withReturn that is missing or not a bool counts as false.
    if (withReturn && withReturn->get<bool>() && *withReturn->get<bool>()) {
        // enterScript finds the field by its DOM id, so without one Enter cannot be sent. The
        // outcome is then canceled, but the typed text stays in the field.
        const auto id = target->domIdentifier();
        if (!id) {
            outcome->addMessage("unable to press enter on " + target->textForm() + ", cancelling action");
            outcome->setResult(OutcomeType::canceled);
            return Value(outcome);
        }
        const auto tab = links_.selectedTab ? links_.selectedTab() : nullptr;
        // Without a selected tab the result is a JSON null, not an error. Either way it is just
        // logged and does not change the outcome.
        const auto result =
            tab ? tab->callJavaScript(std::string(enterScript), {{"id", *id}}) : ScriptResult(nullptr);
        Logger::debug(result ? result->dump() : "nil");
    }
    outcome->setResult(OutcomeType::success);
    return Value(outcome);
}

// Takes either an element reference, which is pressed directly, or a description to search for.
// The reference wins when both are given, and one that cannot be resolved ends the action without
// falling back to the description.
std::optional<Value> WebAgentControl::click(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    if (const auto* given = arguments.find("element")) {
        const auto* ref = given->get<agent::ElementPtr>();
        const auto element =
            ref && environment().resolveElement ? environment().resolveElement(*ref) : std::nullopt;
        if (!element) {
            outcome->addMessage("error: invalid element");
            return Value(outcome);
        }
        if (auto pressed = element->performAction("AXPress"); !pressed) {
            outcome->addMessage("Cannot press element " + element->textForm() + " because " +
                                platform::toString(pressed.error()));
            return Value(outcome);
        }
        outcome->setResult(OutcomeType::success);
        return Value(outcome);
    }
    const auto* at = text(arguments, "at");
    if (!at) {
        outcome->addMessage("description input required");
        return Value(outcome);
    }
    const auto root = webViewElement();
    const auto found = root ? candidates(*at, *root) : std::nullopt;
    if (!found) {
        outcome->addMessage("unable to get current window, aborting");
        return Value(outcome);
    }
    const auto order = ranked(*found, *at);
    if (order.empty()) {
        outcome->addMessage("unable to match with description: " + *at);
        return Value(outcome);
    }
    const auto& first = order.front();
    const auto firstFrame = first.frame();
    for (const auto& candidate : order) {
        const auto frame = candidate.frame();
        // The press may go to another element at the same place when the best match, perhaps a
        // bare label, offers none. A candidate's centre must lie inside the best match and its
        // width may be at most double: beside a match 100 wide, 180 passes and 240 is skipped as a
        // larger container. If the best match has no frame, nothing is pressed.
        if (!firstFrame || !frame || !firstFrame->contains(frame->center()) ||
            frame->width() > 2 * firstFrame->width())
            continue;
        const auto actions = candidate.actionsAsStrings();
        if (!actions || std::find(actions->begin(), actions->end(), "AXPress") == actions->end())
            continue;
        (void)candidate.performAction("AXPress");
        // The message names the best match, even when a different element took the press.
        outcome->addMessage("clicking at " + agent::stringifyValue(agent::elementValue(first)) +
                            " is successful");
        outcome->setResult(OutcomeType::success);
        return Value(outcome);
    }
    outcome->addMessage("unable to click " + agent::stringifyValue(agent::elementValue(first)));
    return Value(outcome);
}

std::optional<Value> WebAgentControl::respond(const Dictionary& arguments) {
    const auto* item = arguments.find("item");
    if (!item)
        return Value(OutcomeV2::make(OutcomeType::failure, {"No item found"}));
    // The item may be of any kind: it is turned into text before it is shown.
    say(agent::stringifyValue(*item));
    return Value(OutcomeV2::make(OutcomeType::success));
}

// Strikes concepts off a working list as descriptions match them, and stops at the first moment
// the list is empty. An empty list of concepts is therefore met at the root's description.
std::optional<Value> WebAgentControl::conceptsExist(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    auto remaining = texts(arguments, "concepts");
    if (!remaining) {
        outcome->addMessage("concepts input required");
        return Value(outcome);
    }
    const auto root = webViewElement();
    if (!root) {
        outcome->addMessage("unable to get current window, aborting");
        return Value(outcome);
    }
    std::vector<std::string> descriptions;
    collectDescriptions(*root, descriptions);
    for (const auto& description : descriptions) {
        // Walking backwards keeps the iterator valid across erasures. With a, b, c, erasing b
        // returns the position of c, and the next decrement lands on a.
        for (auto it = remaining->end(); it != remaining->begin();) {
            --it;
            // Only a score of exactly 1.0 strikes a concept off; a near match leaves it on the
            // list.
            if (agent::BoWPairedJaccard::similarity(description, *it).first == 1.0)
                it = remaining->erase(it);
        }
        if (remaining->empty()) {
            outcome->update(OutcomeType::success, Value(true), "Bool");
            return Value(outcome);
        }
    }
    outcome->addMessage("agent cannot find " + quotedList(*remaining) + " in the current page");
    // Missing concepts are still a completed check, with the value false. waitForConcepts()
    // depends on this to tell "not there yet" from a check that could not run.
    outcome->update(OutcomeType::success, Value(false), "Bool");
    return Value(outcome);
}

std::optional<Value> WebAgentControl::getContent(const Dictionary& arguments) {
    const auto* formatName = text(arguments, "format");
    // A missing or unknown format name falls back to flat.
    const auto format = (formatName ? agent::subtreeDescriptionFormatFromString(*formatName) : std::nullopt)
                            .value_or(agent::SubtreeDescriptionFormat::flat);
    const auto* inConcept = text(arguments, "inConcept");
    std::optional<UIElement> inElement;
    if (const auto* given = arguments.find("inElement");
        given && given->get<agent::ElementPtr>() && environment().resolveElement)
        inElement = environment().resolveElement(*given->get<agent::ElementPtr>());
    Logger::debug("No element found, going to webviewElement");
    // An element that resolves takes the place of the web view as the root, and inConcept then
    // searches beneath it.
    const auto root = inElement ? inElement : webViewElement();
    if (!root)
        return Value(OutcomeV2::make(OutcomeType::failure, {"unable to get current window, aborting"}));
    std::vector<UIElement> described{*root};
    if (inConcept && !inConcept->empty()) {
        // A failed search leaves the root itself as the thing described. A search that matches
        // nothing replaces it with an empty list, and the result is then an empty list of texts.
        if (auto found = candidates(*inConcept, *root))
            described = *found;
    }
    std::vector<std::string> textsOut;
    for (const auto& element : described)
        textsOut.push_back(agent::subtreeDescription(element, format));
    // A single text is returned as a plain string and any other number as a list, so callers have
    // to accept both shapes.
    if (textsOut.size() == 1)
        return Value(textsOut.front());
    return Value(agent::List::strings(textsOut));
}

std::optional<Value> WebAgentControl::getElements(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    const auto* description = text(arguments, "description");
    if (!description) {
        outcome->addMessage("No description found");
        return Value(outcome);
    }
    const auto root = webViewElement();
    if (!root) {
        outcome->addMessage("unable to get current window, aborting");
        return Value(outcome);
    }
    const auto found = candidates(*description, *root);
    if (!found) {
        outcome->addMessage("unable to get elements");
        return Value(outcome);
    }
    // The list is returned best match first, in the same ranking click() uses.
    const auto order = ranked(*found, *description);
    if (order.empty()) {
        outcome->addMessage("found no elements fitting description: " + *description);
        return Value(outcome);
    }
    outcome->update(OutcomeType::success, agent::elementListValue(order), "[AXUIElement]");
    return Value(outcome);
}

std::optional<Value> WebAgentControl::llm(const Dictionary& arguments) {
    const auto* input = text(arguments, "input");
    if (!input)
        return Value(OutcomeV2::make(OutcomeType::failure, {"No input found"}));
    // A missing back end is turned into the same kind of error as a failed request, so the lines
    // below need no separate case.
    const auto reply = links_.chatCompletion
                           ? links_.chatCompletion(*input)
                           : std::expected<std::string, std::string>(std::unexpected("no back end"));
    // The reply or the error text goes out as an agent message; the returned outcome says just
    // success or failure.
    say(reply ? *reply : reply.error());
    return Value(OutcomeV2::make(reply ? OutcomeType::success : OutcomeType::failure));
}

std::optional<Value> WebAgentControl::saveScreenshot(const Dictionary&) {
    return std::nullopt;
}
std::optional<Value> WebAgentControl::screenshotToClipboard(const Dictionary&) {
    return std::nullopt;
}

// Repeats conceptsExist() until the concepts are all found, the limit passes, the wait is
// cancelled or a check cannot run. The full list is checked afresh each time, so the concepts must
// be on the page together, not one after another.
std::optional<Value> WebAgentControl::waitForConcepts(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    const auto concepts = texts(arguments, "concepts");
    if (!concepts) {
        outcome->addMessage("no concepts given. Usage: WaitForConcepts(concepts: [String]");
        return Value(outcome);
    }
    auto& clock = *environment().clock;
    const auto start = clock.now();
    while (true) {
        // The time is taken before the check, and the limit is tested after it. At least one check
        // therefore runs, and unless the wait is cancelled, the last one starts at or after the
        // limit.
        const auto checkedAt = clock.now();
        const auto check = conceptsExist(Dictionary{{"concepts", Value(agent::List::strings(*concepts))}});
        const auto* checked = check ? check->get<agent::OutcomePtr>() : nullptr;
        const auto value = checked ? (*checked)->returnValue() : Value();
        // This tests whether there is a bool at all, not whether it is true. Without one the check
        // itself failed, for instance for want of a web view, and the wait ends at once.
        if (!value.get<bool>()) {
            outcome->addMessage("failed to check concepts");
            return Value(outcome);
        }
        if (*value.get<bool>()) {
            outcome->addMessage("all concepts found");
            say("Wait For concept complete");
            outcome->setResult(OutcomeType::success);
            return Value(outcome);
        }
        if (checkedAt - start >= conceptWaitLimit || environment().cancellation.isCancelled())
            break;
        // A pause between checks: each one walks the page's whole tree.
        clock.sleep(conceptWaitPause, environment().cancellation);
    }
    outcome->addMessage("unable to find all concepts after 10 seconds, aborting");
    say("Wait For concept failed");
    return Value(outcome);
}

// Gives nullopt for a missing tab, a script error or an answer that is not a string; of these, the
// script error is logged.
std::optional<std::string> WebAgentControl::outerHTML() {
    const auto tab = links_.selectedTab ? links_.selectedTab() : nullptr;
    if (!tab)
        return std::nullopt;
    const auto result = tab->callJavaScript(std::string(pagescripts::outerHTML), nlohmann::json::object());
    if (!result) {
        Logger::error("Error: " + result.error().message);
        return std::nullopt;
    }
    if (!result->is_string())
        return std::nullopt;
    return result->get<std::string>();
}

std::optional<Value> WebAgentControl::clickJS(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    const auto* id = text(arguments, "id");
    if (!id) {
        outcome->addMessage("input required: id");
        return Value(outcome);
    }
    const auto tab = links_.selectedTab ? links_.selectedTab() : nullptr;
    const auto result = tab ? tab->callJavaScript(std::string(clickByIdentifierScript), {{"identifier", *id}})
                            : ScriptResult(nullptr);
    if (!result) {
        Logger::info("Error executing JavaScript: " + result.error().message);
        outcome->addMessage("unsable to execute js click");
        return Value(outcome);
    }
    if (*result != true) {
        outcome->addMessage("unable to click at element");
        return Value(outcome);
    }
    outcome->setResult(OutcomeType::success);
    return Value(outcome);
}

std::optional<Value> WebAgentControl::getElementJS(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    const auto* description = text(arguments, "description");
    if (!description) {
        outcome->addMessage("input required: at");
        return Value(outcome);
    }
    const auto html = outerHTML();
    if (!html) {
        outcome->addMessage("unable to getHTML");
        return Value(outcome);
    }
    // The conversion serves as a test that the page can be read; its text is not used, since the
    // search below runs in the live page.
    if (!plainTextFromHTML(*html)) {
        outcome->addMessage("unable to process HTML");
        return Value(outcome);
    }
    const auto tab = links_.selectedTab ? links_.selectedTab() : nullptr;
    const auto result = tab ? tab->callJavaScript(std::string(findTextScript), {{"searchText", *description}})
                            : ScriptResult(nullptr);
    if (!result) {
        Logger::info("Error executing JavaScript: " + result.error().message);
        return Value(outcome);
    }
    Logger::info(result->is_null() ? "nil" : result->dump());
    // is_object() must come first, because value() throws on JSON that is not an object. A text
    // that was not found has no identifier, and the outcome is returned without an update.
    if (result->is_object() && result->value("found", false) == true && result->contains("identifier") &&
        (*result)["identifier"].is_string()) {
        // The value can be an id, a class attribute or a written-out tag, and the script's "type"
        // is not passed on. clickJS looks identifiers up as an id or a class.
        outcome->update(OutcomeType::success, Value((*result)["identifier"].get<std::string>()), "string");
    }
    return Value(outcome);
}

bool isDarkAppearance() {
    GtkSettings* settings = gtk_settings_get_default();
    // GTK has no default settings when there is no display; that counts as a light appearance.
    if (!settings)
        return false;
    gboolean preferDark = FALSE;
    gchar* theme = nullptr;
    // g_object_get hands over its own copy of the theme name, hence the g_free once it is in a
    // std::string. Both the copy and the free cope with a null name.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme,
                 nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Theme names mark a dark variant by their ending, so "Adwaita-dark", lower-cased above,
    // matches even when the preference flag is off.
    return preferDark || name.ends_with("-dark") || name.ends_with(":dark");
}

// Returns at once; the action runs once, later, on the main loop. A delay of zero also goes
// through the loop, so the action does not run inside this call.
void performAfterDelay(double seconds, std::function<void()> action) {
    // NaN, infinite and negative delays become zero, since converting them to an unsigned integer
    // would be undefined.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // The action moves to the heap because this function returns before the timer fires. The timer
    // source owns it, and the destroy callback deletes it when the source is removed.
    auto* held = new std::function<void()>(std::move(action));
    // Seconds become whole milliseconds with the rest cut off: 1.5 gives 1500, and 0.0019 gives 1.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source makes this a one-time timer and sets off the destroy callback.
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace kv::app

#pragma once
// The pages an agent visited during one run, and what the agents make of them: a plain listing of
// the remembered pages, a model-written report for the user's query and a model-written HTML page
// for it.
//
// A memory remembers only when it is made active, and stays as it was made: an inactive memory
// logs and stores nothing, and its answers see no pages. Nothing is written to disk. Every
// operation may be called from any worker thread; rememberPage and the answers block (accessibility
// reads, the model), so never call them on the main thread.
//
// Page text comes from the control layer's tree writers, which read password fields as absent: no
// password reaches a page or a prompt. The persona answer is HTML written by a model: it is handed
// back as text (for the chat's website item), never loaded into a view with privileges.

#include "app/agents/sensors/PageRecords.h"
#include "app/conversation/ConversationServices.h"
#include "app/services/ThreadSafeArray.h"
#include "platform/core/Clock.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class ActionManager;
class AgentSettings;
class BrowserTab;

enum class MemoryActivation { inactive, active };

class Memory {
public:
    // services: how the persona answer reaches the model (through a conversation of its own, so the
    // tab's chat shows nothing of it).
    Memory(std::shared_ptr<AgentSettings> agentSettings, MemoryActivation activation,
           ConversationServices services = {});

    const std::string& id() const { return id_; }
    bool active() const { return active_; }
    static constexpr const char* memoriesFileName = "webpage_memories.json"; // named, never written

    std::size_t pageCount() const;
    std::vector<Page> pages() const { return pages_.elements(); }

    // Reads the tab's tree text, address and title and appends the page, unless it is the page
    // remembered last (same address and title).
    void rememberPage(const std::shared_ptr<BrowserTab>& tab);

    // The pages with tree text, one per address and title (the latest visit), in the order their
    // address and title were first remembered.
    std::vector<Page> uniqueRememberedPages() const;
    // "URL: ...\nTITLE: ...\nCONTENT: ..." per unique page, joined by blank lines.
    std::string describeRememberedPages() const;
    // Every remembered page as a <page> block for the model, repeats included.
    std::string pageBlocks() const;

    std::string reportPrompt(const std::string& query, const std::string& intermediateResponse) const;
    std::string personaPrompt(const std::string& query, const std::string& intermediateResponse) const;
    std::string personaSystemPrompt() const;

    // The model's report through the given conversation; none when the model fails or answers with
    // no text.
    std::optional<std::string> answerFromVisitedPages(const std::string& query, ActionManager& actionManager,
                                                      const std::string& intermediateResponse) const;
    // The contents of the fenced blocks of the model's HTML answer joined by "\n" ("" when it has
    // none); none when the model fails.
    std::optional<std::string> answerFromVisitedPagesAsPersona(const std::string& query,
                                                               const std::string& intermediateResponse) const;

    // Appends a page as rememberPage would after reading the tab (for callers holding the texts).
    void remember(Page page);

private:
    std::string id_;
    ThreadSafeArray<Page> pages_;
    std::shared_ptr<AgentSettings> agentSettings_; // held for the run's creators; not read here
    const bool active_;
    ConversationServices services_;
};

} // namespace kv::app

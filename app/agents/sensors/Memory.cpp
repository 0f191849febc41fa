/*
 * Stores a record of each visited page and turns the records into a listing or into prompts for a
 * language model. A visit reads the tree on the calling worker, fetches address and title from the
 * main thread, and appends a page unless the last stored one has the same two. The listing merges
 * repeated pages and leaves out those without static text, while the prompts carry every stored
 * page. Both answers send a prompt through a conversation and keep only a successful text outcome;
 * the persona answer then reduces that text to its fenced blocks.
 */
#include "app/agents/sensors/Memory.h"

#include "agent/Perception/Grounding/ElementDescription.h"
#include "app/agents/replies/ReplyText.h"
#include "app/browser/BrowserTab.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/conversation/ActionManager.h"
#include "app/services/DebugOutputItem.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <algorithm>
#include <ctime>
#include <map>

namespace kv::app {

namespace {

// Shared by both prompts, so a change here alters the report and the website alike. QUERY and
// INTERMEDIATE RESPONSE are the labels the prompts write further down.
constexpr const char* kAnalystOpening =
    "You are a web browsing agent and an expert analyst.\nBelow is the text content for all the pages that "
    "you "
    "have visited based on QUERY given by the user, and your INTERMEDIATE RESPONSE during visits.\n";

// Swaps each newline for one blank and merges nothing: "a\n\nb" becomes "a", two blanks, "b".
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The offset is fixed text in the format, which is right only because gmtime_r has already broken
// the time down as UTC. A result looks like "2026-01-01 00:00:05 +0000": 25 characters and the
// closing null, well within the buffer.
std::string utcText(Date now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

// None has two causes, an outcome other than success and a success whose value is not text. An
// empty text still counts as an answer.
std::optional<std::string> successfulText(const agent::OutcomeV2& outcome) {
    if (outcome.result() != agent::OutcomeType::success)
        return std::nullopt;
    // Kept in a local so that the value still exists while the pointer from string() is read.
    const agent::Value value = outcome.returnValue();
    if (const std::string* text = value.string())
        return *text;
    return std::nullopt;
}

// Brings address and title back in one trip, so both are read in the same turn of the main thread.
struct TabPlace {
    std::string url;
    std::string title;
};

} // namespace

Memory::Memory(std::shared_ptr<AgentSettings> agentSettings, MemoryActivation activation,
               ConversationServices services)
    : id_(newDebugOutputItemID()), agentSettings_(std::move(agentSettings)),
      active_(activation == MemoryActivation::active), services_(std::move(services)) {
    Logger::debug("Created! id is " + id_);
}

std::size_t Memory::pageCount() const {
    Logger::debug("self id is " + id_);
    return pages_.count();
}

// Makes none of rememberPage's tests for activation, thread or repeated page; those are up to the
// caller.
void Memory::remember(Page page) {
    pages_.append(std::move(page));
}

// The two refusals come first, before anything is read. A null tab is not refused: it gives a page
// with empty address, title and texts, unless the last page has an empty address and title too.
void Memory::rememberPage(const std::shared_ptr<BrowserTab>& tab) {
    if (!active_) {
        Logger::debug("Memory is inactive");
        return;
    }
    if (platform::MainActor::isMainThread()) {
        // Reading our own process's tree from its main thread would wait for itself.
        Logger::error("rememberPage reads the accessibility tree: not on the main thread");
        return;
    }
    Logger::debug("Memory: remembering page");
    // Read before the same-page test, as every visit reads the page.
    const std::optional<std::string> treeText =
        tab ? tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on) : std::nullopt;
    // The main-thread work holds the tab weakly, so waiting work does not keep a closed tab alive.
    // If the tab is gone, or was null from the start, the place comes back empty.
    std::weak_ptr<BrowserTab> weak = tab;
    // Each path calls done exactly once, since the worker is waiting for it. The tab's own title
    // stands in when the web view has none.
    const TabPlace place = awaitOnMainActor<TabPlace>([weak](auto done) {
                               auto held = weak.lock();
                               if (!held) {
                                   done(TabPlace{});
                                   return;
                               }
                               done(TabPlace{held->webView().uri().value_or(""),
                                             held->webView().title().value_or(held->pageTitle.get())});
                           }).value_or(TabPlace{});

    // Compares with the last page only: visits A, A store one page, but A, B, A store three.
    // Changed content under the same address and title does not count as a new page.
    if (const auto last = pages_.last(); last && last->url == place.url && last->title == place.title) {
        Logger::debug("same page, skip remembering");
        return;
    }
    const auto element = tab ? tab->webViewElement() : std::nullopt;
    // The fields are filled by position, so their order must match Page. The element's indented
    // text becomes the static text used by the listing, while the tree text becomes the single
    // text block used by the prompts. Without a tree that block is an empty string, not an empty
    // list.
    Page page{newDebugOutputItemID(),
              place.url,
              place.title,
              element ? oneLine(agent::indentedTextTree(*element)) : std::string(),
              services_.clockRef().wallNow(),
              {treeText.value_or("")},
              {}};
    pages_.append(std::move(page));
    Logger::debug("memory now has " + std::to_string(pageCount()) + "/" + std::to_string(pages_.count()) +
                  "pages");
}

// The map leads from address and title to a position in kept, and a later visit overwrites that
// position. Visits A at 0 s, B at 5 s and A at 10 s give the A of 10 s, then B.
std::vector<Page> Memory::uniqueRememberedPages() const {
    std::vector<Page> kept;
    std::map<std::string, std::size_t> placeOfKey;
    for (auto& page : pages_.elements()) {
        // Skipped before the lookup, so a visit without text cannot replace an earlier one that
        // has some.
        if (page.staticText.empty())
            continue;
        const std::string key = page.url + "-" + page.title;
        const auto found = placeOfKey.find(key);
        if (found == placeOfKey.end()) {
            // The size before the push is the index the page is about to get, so the two lines
            // must keep this order.
            placeOfKey.emplace(key, kept.size());
            kept.push_back(std::move(page));
        } else if (page.visitTimestamp > kept[found->second].visitTimestamp) {
            // Only a strictly later visit gets here; with equal times the page stored first stays.
            kept[found->second] = std::move(page);
        }
    }
    return kept;
}

std::string Memory::describeRememberedPages() const {
    std::string out;
    for (const auto& page : uniqueRememberedPages()) {
        if (!out.empty())
            out += "\n\n";
        out += "URL: " + page.url + "\nTITLE: " + page.title + "\nCONTENT: " + page.staticText;
    }
    return out;
}

// Built from the text blocks, not from the static text, so a page the listing skips still appears
// here. Each page ends with a blank line, the last one too, and an empty memory gives "".
std::string Memory::pageBlocks() const {
    std::string out;
    for (const auto& page : pages_.elements()) {
        std::string blocks;
        for (std::size_t i = 0; i < page.textBlocks.size(); ++i)
            blocks += (i > 0 ? "\n\n" : "") + page.textBlocks[i];
        out += "<page>\n<url>" + page.url + "</url>\n<title>" + page.title + "</title>\n<content>\n" +
               blocks + "\n</content>\n</page>" + "\n\n";
    }
    return out;
}

// The pages come last, so with an empty memory the prompt simply ends after "PAGES: ".
std::string Memory::reportPrompt(const std::string& query, const std::string& intermediateResponse) const {
    return std::string(kAnalystOpening) +
           "Generate a comprehensive report for whatever information that's relevant to QUERY.\n\nQUERY: " +
           query + "\nINTERMEDIATE RESPONSE: " + intermediateResponse + "\nPAGES: " + pageBlocks();
}

std::string Memory::personaPrompt(const std::string& query, const std::string& intermediateResponse) const {
    return std::string(kAnalystOpening) +
           "Generate a comprehensive HTML website for whatever information that's relevant to QUERY.\n"
           "Make the website more structured with blocks, buttons and links.\n"
           "Make sure you utilize the urls in the website so people can link back to evidence page.\n"
           "Include images as much as you could to make content richer.\n\nQUERY: " +
           query + "\nINTERMEDIATE RESPONSE: " + intermediateResponse + "\nPAGES: " + pageBlocks();
}

// The time is read from the clock at each call, so two calls give the same text only while the
// clock shows the same second. The closing format asks for a fenced block, which is what
// answerFromVisitedPagesAsPersona extracts from the reply.
std::string Memory::personaSystemPrompt() const {
    return "I am Kevolta, a computer use agent that can browse the Internet. Now is " +
           utcText(services_.clockRef().wallNow()) +
           ". My birthday is November 1, 2024. User asks me questions and I need you to provide a response "
           "pretending you were me, without prefacing or meta-commentary. Please ensure that all claims you "
           "make "
           "are supported by citations. Use URL links or reference sentences as citations wherever "
           "appropriate. "
           "\n\nMake the citation title to be explicit and easy to understand. If no relevant source is "
           "available, clearly indicate that the claim is unsupported and suggest further research. Include "
           "keywords if you want to use part of the text content as citation.\n\nDo not mix markdown into "
           "html. "
           "it will make the website ugly.\n\nThe output format\n```html\n<html code>\n```";
}

std::optional<std::string> Memory::answerFromVisitedPages(const std::string& query,
                                                          ActionManager& actionManager,
                                                          const std::string& intermediateResponse) const {
    // The prompt is built from the pages stored at this moment. The reply is returned as it came,
    // fences included.
    const auto outcome = actionManager.askLanguageModel(reportPrompt(query, intermediateResponse));
    return successfulText(*outcome);
}

std::optional<std::string>
Memory::answerFromVisitedPagesAsPersona(const std::string& query,
                                        const std::string& intermediateResponse) const {
    const auto conversation = ActionManager::create(services_);
    const auto outcome =
        conversation->askLanguageModel(personaPrompt(query, intermediateResponse), personaSystemPrompt());
    const auto reply = successfulText(*outcome);
    // Keeps a failed question (none) apart from a reply without a fenced block, which goes on and
    // ends as "".
    if (!reply)
        return std::nullopt;
    const auto blocks = extractCodeBlocks(*reply);
    std::string joined;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        joined += (i > 0 ? "\n" : "") + blocks[i];
    return joined;
}

} // namespace kv::app

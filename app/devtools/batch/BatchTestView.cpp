/*
 * Builds the panel's widgets and connects the buttons to work that runs on a queue of up to four
 * threads. Handlers read the editor and the selected example on the main thread, hand copies to
 * the queue, and let results return through the main actor, where they are dropped if the panel
 * has gone. The list area has two states, the examples or the query with the chat; collapsed_
 * picks one and rebuildList() redraws it, so each change of the examples, the selection or
 * collapsed_ must be followed by that call.
 */
#include "app/devtools/batch/BatchTestView.h"

#include "app/agents/runners/TabPageMemory.h"
#include "app/agents/runners/TabScriptRunner.h"
#include "app/agents/sensors/Memory.h"
#include "app/control/controllers/DeveloperToolUtilities.h"
#include "app/conversation/ActionManager.h"
#include "app/devtools/batch/BatchTestRequests.h"
#include "app/services/AgentSettings.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/MainActor.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <pangomm/attrlist.h>

namespace kv::app {

namespace {

constexpr int padding = 10;

// The settings outlive every panel and its runs; the page memory only reads them.
std::shared_ptr<AgentSettings> borrowed(AgentSettings& settings) {
    // The deleter does nothing: the shared pointer satisfies the interface of Memory without
    // taking ownership, so dropping the last copy leaves the settings alone.
    return std::shared_ptr<AgentSettings>(&settings, [](AgentSettings*) {});
}

// The provider is added to the style context of this one frame, so other frames in the window keep
// their look.
void outline(Gtk::Frame& frame) {
    auto css = Gtk::CssProvider::create();
    css->load_from_data("frame > border { border: 1px solid gray; }");
    frame.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A tappable text of the example list: the headline weight for the selected example.
std::unique_ptr<Gtk::Button> exampleEntry(const std::string& query, bool selected) {
    // The caller owns the button, while the managed label belongs to the button and goes with it.
    auto entry = std::make_unique<Gtk::Button>();
    entry->set_relief(Gtk::RELIEF_NONE);
    auto* text = Gtk::make_managed<Gtk::Label>(query);
    text->set_xalign(0);
    text->set_line_wrap(true);
    if (selected) {
        Pango::AttrList attributes;
        auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
        attributes.insert(weight);
        text->set_attributes(attributes);
    }
    entry->add(*text);
    return entry;
}

} // namespace

// Widgets appear in the order they are packed here. No request is made yet: the list stays empty
// until reload() is called.
BatchTestView::BatchTestView(BatchTestServices& services, BrowserTabPtr tab)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), services_(services), tab_(std::move(tab)),
      work_(std::make_unique<platform::WorkQueue>(platform::WorkQueue::Options{
          .kind = platform::WorkQueue::Kind::pooled, .maxThreads = 4, .name = "kv-batch-test"})) {
    set_margin_bottom(padding);

    reload_.set_halign(Gtk::ALIGN_CENTER);
    reload_.signal_clicked().connect([this] { reload(); });
    pack_start(reload_, Gtk::PACK_SHRINK);

    listHolder_.set_vexpand(true);
    pack_start(listHolder_, Gtk::PACK_EXPAND_WIDGET);

    showAll_.set_halign(Gtk::ALIGN_CENTER);
    // Keeps the show_all() at the end of the constructor from revealing this button; rebuildList()
    // alone shows or hides it.
    showAll_.set_no_show_all(true);
    showAll_.signal_clicked().connect([this] { showAllEntries(); });
    pack_start(showAll_, Gtk::PACK_SHRINK);

    editor_.set_monospace(true);
    // The text view has no label of its own, so assistive tools need this name to tell what it
    // holds.
    editor_.get_accessible()->set_name("Agent code");
    editorScroller_.set_min_content_height(160);
    editorScroller_.add(editor_);
    editorFrame_.add(editorScroller_);
    outline(editorFrame_);
    editorFrame_.set_margin_top(padding);
    editorFrame_.set_margin_start(padding);
    editorFrame_.set_margin_end(padding);
    pack_start(editorFrame_, Gtk::PACK_SHRINK);

    actions_.set_margin_top(padding);
    actions_.set_margin_start(padding);
    actions_.set_margin_end(padding);
    run_.signal_clicked().connect([this] { run(); });
    codeGen_.signal_clicked().connect([this] { codeGen(); });
    update_.signal_clicked().connect([this] { updateCode(); });
    actions_.set_selection_mode(Gtk::SELECTION_NONE);
    actions_.set_column_spacing(8);
    actions_.set_row_spacing(8);
    actions_.set_max_children_per_line(3);
    for (Gtk::Button* button : {&run_, &codeGen_, &update_}) {
        // The flow box wraps the button in a cell of its own, so the parent used below exists only
        // after this call.
        actions_.add(*button);
        // The buttons take the focus themselves; the cells around them do not.
        button->get_parent()->set_can_focus(false);
    }
    pack_start(actions_, Gtk::PACK_SHRINK);

    rebuildList();
    show_all();
}

// Results still on their way are dropped too: alive_ ends with the panel, and inBackground()
// checks it on this same thread before it calls done.
BatchTestView::~BatchTestView() {
    // A run may be waiting for this thread (its natives hop here): cancel it and let it end alone.
    work_->abandon();
}

std::string BatchTestView::testingCode() const {
    return editor_.get_buffer()->get_text();
}

void BatchTestView::setTestingCode(const std::string& code) {
    editor_.get_buffer()->set_text(code);
}

// work runs on a worker thread, possibly after the panel has gone, so it must capture only copies
// or things that outlive the panel. done may use the panel: the panel is destroyed on the main
// thread, where the check of alive also runs, so it cannot vanish between the check and the call.
template <class Result>
void BatchTestView::inBackground(std::function<Result(const platform::CancellationToken&)> work,
                                 std::function<void(Result)> done) {
    work_->post([work = std::move(work), done = std::move(done),
                 alive = std::weak_ptr<bool>(alive_)](const platform::CancellationToken& token) mutable {
        auto result = work(token);
        platform::MainActor::post([alive, done = std::move(done), result = std::move(result)]() mutable {
            if (alive.lock())
                done(std::move(result));
        });
    });
}

// loadExamples() gives an empty vector on failure, so a failed request also empties the list
// shown. The selection and the editor stay as they are.
void BatchTestView::reload() {
    inBackground<std::vector<testExample>>(
        [&server = services_.server](const platform::CancellationToken&) {
            return loadExamples(server, batchTestType);
        },
        [this](std::vector<testExample> examples) {
            testExamples_ = std::move(examples);
            rebuildList();
        });
}

// example may be the copy held by the clicked entry's handler, which rebuildList() keeps alive
// until a later turn of the main loop. Code without a fence leaves the editor empty, since
// editorCode() takes fenced blocks only.
void BatchTestView::select(const testExample& example) {
    selectedExample_ = example;
    setTestingCode(editorCode(example));
    rebuildList();
}

// Everything that belongs to the main thread is gathered first: the conversation is cleared, the
// list gives way to the chat, and the editor is read. Only then does the run go to the queue. A
// panel without a tab does nothing.
void BatchTestView::run() {
    if (!tab_)
        return;
    tab_->isBlankTab.set(false);
    auto conversation = services_.conversationOf ? services_.conversationOf(*tab_) : nullptr;
    if (conversation)
        conversation->clearChat();
    collapsed_ = true;
    rebuildList();

    // Moves the conversation away, so clearChat() has to come before this.
    TabScriptRunnerParts parts{.tab = tab_,
                               .conversation = std::move(conversation),
                               .environment = tab_->environment().agentEnvironment};
    parts.memory = tabPageMemory(
        std::make_shared<Memory>(borrowed(services_.agentSettings), MemoryActivation::inactive), tab_);
    // The text is taken now, so edits made after the click do not reach a run that is waiting or
    // under way.
    work_->post([parts = std::move(parts), code = normalizeQuotes(testingCode()),
                 openDesktop = services_.openAgentDesktop](const platform::CancellationToken& token) mutable {
        // The agents' desktop opens with the first run that needs it.
        if (!parts.environment && openDesktop && openDesktop())
            parts.environment = platform::MainActor::run([tab = parts.tab] {
                const auto alive = tab.lock();
                return alive ? alive->environment().agentEnvironment : nullptr;
            });
        // Reached with null when there is no way to open a desktop, when opening failed, or when
        // the tab has gone or still has no environment.
        if (!parts.environment) {
            Logger::error("the batch test cannot run: the agents have no desktop");
            return;
        }
        // Must be set before parts is moved into the runner: through this token the destructor's
        // abandon() reaches a running program.
        parts.token = token;
        auto runner = makeTabScriptRunner(std::move(parts));
        if (!runner) {
            Logger::error("no script runner for the batch test:", runner.error());
            return;
        }
        // A program that ends with an error is a result of the test, so it is logged at debug
        // level, while the setup failures above are errors.
        if (const auto outcome = (*runner)->run(code); !outcome)
            Logger::debug("batch test program ended with:", outcome.error());
    });
}

// The query is copied at the click, so picking another example later does not change the request.
// Without a value the editor keeps its text; an empty string, from a reply without code, clears
// it.
void BatchTestView::codeGen() {
    inBackground<std::optional<std::string>>(
        [&server = services_.server, query = selectedExample_.query](const platform::CancellationToken&) {
            return generateCode(server, query);
        },
        [this](std::optional<std::string> code) {
            if (code)
                setTestingCode(*code);
        });
}

// Copies of the example and the text go along. The loaded list keeps the old code, so picking the
// entry again brings that back until the next reload().
void BatchTestView::updateCode() {
    // Nothing on the panel changes.
    work_->post([&server = services_.server, example = selectedExample_,
                 code = testingCode()](const platform::CancellationToken&) {
        updateExample(server, example, code, batchTestType);
    });
}

void BatchTestView::showAllEntries() {
    collapsed_ = false;
    rebuildList();
}

// Detaches the old widgets, sets them aside, builds those for the current state and shows them.
void BatchTestView::rebuildList() {
    for (Gtk::Widget* child : listHolder_.get_children())
        listHolder_.remove(*child);
    // The entry whose click got us here is still in its handler: the old widgets go a turn later.
    auto old = std::make_shared<std::vector<std::unique_ptr<Gtk::Widget>>>(std::move(listWidgets_));
    // The empty handler exists for its capture: the widgets are freed when the idle callback has
    // run and its copy of the pointer is dropped.
    Glib::signal_idle().connect_once([old] {});
    // A moved-from vector is valid but its content is unspecified, so it is cleared before new
    // widgets are added.
    listWidgets_.clear();
    if (collapsed_)
        showConversation();
    else
        showExamples();
    showAll_.set_visible(collapsed_);
    // New GTK widgets start hidden, so each rebuild has to show them.
    listHolder_.show_all();
}

// Packing a widget that is not managed does not pass on ownership, so the entries, the column and
// the scroller all go into listWidgets_. Each is packed before it is moved there, as the local
// pointer is null afterwards.
void BatchTestView::showExamples() {
    auto scroller = std::make_unique<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_overlay_scrolling(false);
    auto column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, padding);
    column->set_margin_top(padding);
    column->set_margin_bottom(padding);
    column->set_margin_start(padding);
    column->set_margin_end(padding);
    for (const auto& example : testExamples_) {
        // Compares query and code, so two entries with the same query but different code are told
        // apart, while exact duplicates are both bold.
        auto entry = exampleEntry(example.query, example == selectedExample_);
        entry->set_halign(Gtk::ALIGN_START);
        // The example is captured by value because reload() replaces testExamples_, which would
        // leave a reference dangling.
        entry->signal_clicked().connect([this, example] { select(example); });
        column->pack_start(*entry, Gtk::PACK_SHRINK);
        listWidgets_.push_back(std::move(entry));
    }
    scroller->add(*column);
    listWidgets_.push_back(std::move(column));
    listHolder_.pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
    listWidgets_.push_back(std::move(scroller));
}

void BatchTestView::showConversation() {
    auto query = std::make_unique<Gtk::Label>(selectedExample_.query);
    query->set_xalign(0);
    query->set_line_wrap(true);
    query->set_margin_start(padding);
    query->set_margin_end(padding);
    query->set_margin_top(padding);
    query->set_margin_bottom(padding);
    listHolder_.pack_start(*query, Gtk::PACK_SHRINK);
    listWidgets_.push_back(std::move(query));
    // Both a missing function and a null widget are accepted; the query then stands alone.
    if (auto chat = services_.conversationView ? services_.conversationView(tab_) : nullptr) {
        chat->set_vexpand(true);
        listHolder_.pack_start(*chat, Gtk::PACK_EXPAND_WIDGET);
        listWidgets_.push_back(std::move(chat));
    }
}

} // namespace kv::app

/*
 * Carries a conversation's chat list from the threads that change it to those that show it.
 * Changes are queued and applied to the store in call order by whichever thread finds the queue
 * idle; the store's callback then marks the list as changed and starts a publisher on the
 * scheduler if none is active. The publisher hands out immutable copies at a throttled pace until
 * nothing changes any more. Readers that need the latest state go through settledItems, which
 * waits for the queue, while debugOutputSnapshot gives the last published list. Run state such as
 * the trajectory sits apart under its own mutex.
 */
#include "app/conversation/ActionManager.h"

#include "app/conversation/ConversationTab.h"
#include "app/conversation/SettledItems.h"
#include "app/services/Logger.h"

#include <cmath>
#include <utility>

namespace kv::app {

namespace {

// The conversation whose queued changes this thread is applying, if any.
thread_local const ActionManager* applyingChangesOf = nullptr;

} // namespace

// Construction has two steps because start() uses weak_from_this(), which yields nothing until a
// shared_ptr owns the object. The constructor therefore cannot start the publisher itself.
std::shared_ptr<ActionManager> ActionManager::create(ConversationServices services) {
    std::shared_ptr<ActionManager> manager(new ActionManager(services.completed()));
    manager->start();
    return manager;
}

// Both list pointers begin with the same empty list, so a reader that comes before the first
// publication gets an empty list and not null. This needs published_ to be initialised before
// snapshot_.
ActionManager::ActionManager(ConversationServices services)
    : services_(std::move(services)), published_(std::make_shared<const ItemList>()), snapshot_(published_),
      requests_(std::make_unique<platform::WorkQueue>(platform::WorkQueue::Options{
          .kind = platform::WorkQueue::Kind::dedicated, .name = "kv-chat-ask"})) {
    if (services_.scriptVariables)
        if (auto variables = services_.scriptVariables())
            debugVariables.set(std::move(*variables));
    // Keeps a copy of the code under its own mutex, which is what currentCode() reads instead of
    // the observed value itself.
    codeConnection_ = code.changed().connect([this](const std::string& value) {
        std::lock_guard lock(codeMutex_);
        codeMirror_ = value;
    });
}

ActionManager::~ActionManager() {
    // Goes first: jobs that finish while the request queue ends may still change the store, and
    // they must not start a publication on an object that is being destroyed.
    store_.setOnChange(nullptr);
    codeConnection_.disconnect();
    // Background jobs may still hand changes to the chat queue: they end first.
    requests_.reset();
}

void ActionManager::start() {
    // The handler runs under the store's lock; the destructor removes it (taking that lock) before
    // anything it touches goes, so it may hold the model plainly.
    store_.setOnChange([this] { onStoreChange(); });
    // The first publication: whatever the store holds by then.
    publisherActive_.store(true);
    // The active flag is set beforehand, so a change that arrives before the posted task runs only
    // marks the list and does not start a second publisher.
    startPublishing();
}

// The caller must have claimed publisherActive_ already. The tasks hold only weak pointers, so a
// waiting publication does not keep a closed conversation alive; once it is gone, the repeat gets
// false and ends.
void ActionManager::startPublishing() {
    std::weak_ptr<ActionManager> weak = weak_from_this();
    services_.scheduler->post([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->publishNow();
        self->services_.scheduler->repeat(throttleInterval, [weak] {
            auto me = weak.lock();
            return me && me->publishTick();
        });
    });
}

std::string ActionManager::currentCode() const {
    std::lock_guard lock(codeMutex_);
    return codeMirror_;
}

// ---- publication

void ActionManager::onStoreChange() {
    // Runs under the store's lock: only flags and at most one post.
    Logger::debug("onChange is happening");
    // Mark first, then look for a publisher. publishTick() works in the opposite order, releasing
    // the role and then checking the mark, so at least one side notices a change that falls in
    // between. The exchange lets just one of several simultaneous changes post.
    changedSinceLastUpdate_.store(true);
    if (!publisherActive_.exchange(true))
        startPublishing();
}

void ActionManager::publishNow() {
    // Cleared before the store is read: a change during the copy sets it again and is picked up by
    // the next tick. Clearing it afterwards could lose that change.
    changedSinceLastUpdate_.store(false);
    auto list = std::make_shared<const ItemList>(store_.sharedItems());
    {
        // The snapshot is replaced before the signal goes out, so a handler that asks for it does
        // not get an older list than the one it was handed. Readers still holding the previous
        // list keep it unchanged.
        std::lock_guard lock(snapshotMutex_);
        snapshot_ = list;
    }
    published_ = std::move(list);
    ++publications_;
    debugOutputChanged_.emit(*published_);
}

// One interval after a publication: publish again when something changed meanwhile, else stop.
bool ActionManager::publishTick() {
    // Ten changes within one interval leave one mark, and so cause one publication.
    if (changedSinceLastUpdate_.load()) {
        publishNow();
        return true;
    }
    publisherActive_.store(false);
    // A change that came between the check and the release saw the publisher active and posted
    // nothing: take it over here.
    if (changedSinceLastUpdate_.load() && !publisherActive_.exchange(true)) {
        publishNow();
        return true;
    }
    // Either nothing changed, or onStoreChange() has claimed the role meanwhile and posted its own
    // start. Going on here would leave two repeats running side by side.
    return false;
}

ActionManager::ItemListPtr ActionManager::debugOutputSnapshot() const {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

// ---- chat changes

// One serial queue of store changes: a change joins the queue in call order; whoever finds nobody
// applying changes applies everything queued, its own change included, then leaves. So the changes of
// one conversation reach the store in the order they were made, without a thread of their own and
// without waking one for every change.
void ActionManager::enqueue(std::function<void(DebugOutputManager&)> change) {
    {
        std::lock_guard lock(changesMutex_);
        pendingChanges_.push_back(std::move(change));
        // Someone is applying already and will take this change too, so the caller may return
        // before it reaches the store. That also covers a change queued from inside another
        // change: it runs after the current batch instead of nesting.
        if (applyingChanges_)
            return;
        applyingChanges_ = true;
    }
    for (;;) {
        std::vector<std::function<void(DebugOutputManager&)>> batch;
        {
            std::lock_guard lock(changesMutex_);
            // The check and the release of the role happen under one lock, so a change cannot be
            // queued in between and stay there with nobody to apply it.
            if (pendingChanges_.empty()) {
                applyingChanges_ = false;
                changesApplied_.notify_all();
                return;
            }
            // Taking the batch out lets the changes run without the mutex, so they can queue
            // further ones.
            batch.swap(pendingChanges_);
        }
        // Marks this thread as the one applying, which settledItems() checks. The previous value
        // is restored because changes of one conversation may lead to changes of another on the
        // same thread.
        const ActionManager* outer = std::exchange(applyingChangesOf, this);
        for (auto& apply : batch)
            apply(store_);
        applyingChangesOf = outer;
    }
}

void ActionManager::appendChatItem(DebugOutputItem item) {
    enqueue(
        [item = std::move(item)](DebugOutputManager& store) mutable { store.appendItem(std::move(item)); });
}

void ActionManager::updateItem(const std::string& id, ItemChange change) {
    enqueue([id, change = std::move(change)](DebugOutputManager& store) { store.updateItem(id, change); });
}

void ActionManager::hideItem(std::string id) {
    enqueue([id = std::move(id)](DebugOutputManager& store) { store.hideItem(id); });
}

void ActionManager::updateItems(DebugOutputManager::ListMutation mutation) {
    enqueue([mutation = std::move(mutation)](DebugOutputManager& store) { store.updateItems(mutation); });
}

void ActionManager::clearChat() {
    enqueue([](DebugOutputManager& store) { store.clearItems(); });
}

void ActionManager::waitForChatChanges() {
    std::unique_lock lock(changesMutex_);
    // Waits until the queue is idle, not just for the caller's own changes. A change running in
    // this queue must not call it, as it would wait for itself.
    changesApplied_.wait(lock, [this] { return !applyingChanges_ && pendingChanges_.empty(); });
}

// ---- monologues

std::string ActionManager::startMonologue(std::string monologueTitle, std::optional<std::string> firstLine,
                                          std::optional<DebugOutputItemOwner> owner,
                                          std::optional<SimplePageSnapshot> firstStep, bool subtask,
                                          std::shared_ptr<ConversationTab> subTab) {
    DebugOutputItem item = DebugOutputItem::fresh();
    item.owner = owner.value_or(DebugOutputItemOwner::agent);
    // The kind decides whether lastActiveMonologue() can find the item: it skips subtasks.
    item.type =
        DebugOutputItemType::of(subtask ? DebugOutputItemKind::subtask : DebugOutputItemKind::monologue);
    item.tab = std::move(subTab);
    item.monologueTitle = std::move(monologueTitle);
    if (firstLine)
        item.monologue.push_back(std::move(*firstLine));
    if (firstStep)
        item.monologueDisplay.push_back(std::move(*firstStep));
    item.isAsyncSubtask = subtask;
    // Copied before the item is moved away. The id is usable at once, even if the item is still
    // queued, since a later update joins the queue behind it.
    std::string id = item.id;
    appendChatItem(std::move(item));
    return id;
}

namespace {

// Searches from the newest item back. The pointer refers into the list's items, so the caller has
// to keep the list while using it.
const DebugOutputItem* lastActiveMonologue(const ActionManager::ItemList& items) {
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if ((*it)->type.kind == DebugOutputItemKind::monologue && (*it)->active)
            return it->get();
    return nullptr;
}

} // namespace

ActionManager::ItemList settledItems(const ActionManager& manager) {
    auto& self = const_cast<ActionManager&>(manager);
    // Inside a change on this thread waiting would never end, so the store is read as it stands,
    // with the changes applied so far.
    if (applyingChangesOf != &manager)
        self.waitForChatChanges();
    return self.debugOutputManager().sharedItems();
}

std::optional<std::string> ActionManager::monologueIDIn(const ItemList& items) const {
    if (const DebugOutputItem* item = lastActiveMonologue(items))
        return item->id;
    return std::nullopt;
}

std::optional<std::string> ActionManager::lastActiveMonologueID() const {
    return monologueIDIn(settledItems(*this));
}

std::string ActionManager::lastActiveMonologueText() const {
    const auto items = settledItems(*this);
    const DebugOutputItem* item = lastActiveMonologue(items);
    if (!item)
        return "";
    std::string text;
    bool first = true;
    // The answers follow the monologue as if both were one list, and a line break precedes each
    // line but the very first: "a", "b" and the answer "c" give "a\nb\nc", and an empty monologue
    // causes no leading break.
    for (const auto* lines : {&item->monologue, &item->monologueAnswers})
        for (const auto& line : *lines) {
            if (!std::exchange(first, false))
                text += '\n';
            text += line;
        }
    return text;
}

// ---- pictures

std::optional<platform::Image> ActionManager::redrawImage(const platform::Image& image, int width,
                                                          int height) {
    if (image.isEmpty() || width <= 0 || height <= 0)
        return std::nullopt;
    return image.scaled(width, height);
}

std::optional<platform::Image> ActionManager::scaleImageToCover(const platform::Image& image, int width,
                                                                int height) {
    if (image.isEmpty())
        return std::nullopt;
    // The larger factor makes the picture fill both dimensions, with one of them possibly
    // overshooting. For 2400 x 800 and a target of 600 x 400 it is max(0.25, 0.5) = 0.5, giving
    // 1200 x 400; nothing is cropped.
    const double factor = std::max(double(width) / image.width(), double(height) / image.height());
    return redrawImage(image, int(std::floor(image.width() * factor)),
                       int(std::floor(image.height() * factor)));
}

void ActionManager::addImageMessage(const platform::Image& image) {
    DebugOutputItem item = DebugOutputItem::fresh();
    // An empty picture gives no scaled version, yet the message is still added with the original.
    item.image = scaleImageToCover(image, 600, 400);
    item.originalImage = image;
    item.owner = DebugOutputItemOwner::user;
    appendChatItem(std::move(item));
}

// ---- trajectory and run state

void ActionManager::beginRun() {
    // Only the steps are reset; the session id and the background counts carry over into the next
    // run.
    std::lock_guard lock(stateMutex_);
    trajectory_.clear();
}

void ActionManager::addTrajectoryStep(std::string role, std::optional<platform::Image> image,
                                      std::vector<std::string> messages) {
    std::size_t length = 0;
    {
        std::lock_guard lock(stateMutex_);
        trajectory_.push_back(SimpleStep{std::move(role), std::move(image), std::move(messages)});
        // Read under the lock, so the logged length belongs to this step even when others add
        // steps at the same time.
        length = trajectory_.size();
    }
    Logger::debug("Added step. Trajectory length: " + std::to_string(length));
}

std::vector<SimpleStep> ActionManager::trajectory() const {
    std::lock_guard lock(stateMutex_);
    return trajectory_;
}

void ActionManager::appendToLastStep(const std::string& message) {
    std::lock_guard lock(stateMutex_);
    // Without a step there is nothing to attach to, and the message is dropped.
    if (!trajectory_.empty())
        trajectory_.back().messages.push_back(message);
}

std::string ActionManager::currentSessionId() const {
    std::lock_guard lock(stateMutex_);
    return currentSessionId_;
}

void ActionManager::setCurrentSessionId(std::string sessionId) {
    std::lock_guard lock(stateMutex_);
    currentSessionId_ = std::move(sessionId);
}

std::int64_t ActionManager::countBackgroundDifference(const std::string& kind) {
    std::lock_guard lock(stateMutex_);
    // A kind not seen before starts at 0, so its first call returns 1.
    return ++seenBackgroundDifferences_[kind];
}

std::int64_t ActionManager::seenBackgroundDifferences(const std::string& kind) const {
    std::lock_guard lock(stateMutex_);
    // Looks the kind up without inserting it, so asking about an unknown kind does not add it to
    // backgroundDifferences().
    auto it = seenBackgroundDifferences_.find(kind);
    return it == seenBackgroundDifferences_.end() ? 0 : it->second;
}

std::map<std::string, std::int64_t> ActionManager::backgroundDifferences() const {
    std::lock_guard lock(stateMutex_);
    return seenBackgroundDifferences_;
}

void ActionManager::clearBackgroundDifferences() {
    std::lock_guard lock(stateMutex_);
    seenBackgroundDifferences_.clear();
}

void ActionManager::setBrowserTab(const std::shared_ptr<ConversationTab>& tab) {
    std::lock_guard lock(stateMutex_);
    browserTab_ = tab;
}

std::shared_ptr<ConversationTab> ActionManager::browserTab() const {
    std::lock_guard lock(stateMutex_);
    // Only a weak reference is kept, so the conversation does not hold its tab alive; the result
    // is null once the tab is gone or when none was set.
    return browserTab_.lock();
}

void ActionManager::setMonologueIDInParentTab(std::optional<std::string> id) {
    std::lock_guard lock(stateMutex_);
    monologueIDInParentTab_ = std::move(id);
}

std::optional<std::string> ActionManager::monologueIDInParentTab() const {
    std::lock_guard lock(stateMutex_);
    return monologueIDInParentTab_;
}

} // namespace kv::app

#pragma once
// An accessibility backend that remembers every attribute read during one search, seeded with a
// bulk read of the searched subtree. A concept search reads the same attributes many times (each
// element's description, every ancestor's description for the context), and the tree does not
// change within one search. Once sealed it forwards every call, so elements handed out keep
// reading live.
//
// A search that filters first asks the bulk read only for what its filters read (role, title and
// description come in one bulk read for the whole subtree; a frame, a placeholder or a text value
// costs a call per node) and then reads the rest for the elements that are left, in one batch each.

#include "platform/accessibility/AccessibilityBackend.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv::agent {

class SearchMemoBackend final : public platform::AccessibilityBackend {
public:
    explicit SearchMemoBackend(std::shared_ptr<platform::AccessibilityBackend> inner)
        : inner_(std::move(inner)) {}

    // What a concept search reads of every element: the description's parts and the frame.
    static const std::vector<std::string>& everyDescriptionPart();
    // The description's parts without the frame: what a concept search reads of every element to
    // match it. A frame costs a call per node (two for a text run), so the search reads frames for its
    // matches and the elements above them only.
    static const std::vector<std::string>& descriptionPartsWithoutFrame();
    // What a bulk read gives without a call per node and without reading every name of the
    // application: role, parent, states. Names and descriptions change without an event, so a bulk
    // read that asks for them reads them all; a search reads those of its candidates instead.
    static const std::vector<std::string>& treeFacts();

    // Reads the subtree in bulk with the given attributes (and every node's children) and remembers
    // what came back. A later bulk read of the same root asking for no more than this one did is
    // answered from memory until sealed. What it reads replaces what an earlier read remembered of the
    // same nodes (a read of the window's roles without text runs, then of the page with them). With a clip,
    // the reading's walks prune to it before descending (PrefetchSpec::clip): what they never visit may be
    // left unread.
    void prefetch(const platform::NodeHandle& root,
                  std::span<const std::string> attributes = everyDescriptionPart(),
                  platform::PrefetchSpec::TextRuns textRuns = platform::PrefetchSpec::TextRuns::include,
                  std::optional<platform::Rect> clip = std::nullopt);
    // The same, with every choice of the read (PrefetchSpec::leafRoles too).
    void prefetch(const platform::NodeHandle& root, const platform::PrefetchSpec& spec);
    // Reads, in one batch, the named attributes of the nodes that are not remembered yet.
    void fill(std::span<const platform::NodeHandle> nodes, std::span<const std::string> names) {
        (void)attributesOfNodes(nodes, names);
    }
    // From now on every call goes to the real backend.
    void seal() { sealed_ = true; }
    // The error of the first read made through this backend, before it was sealed, that got no answer:
    // one that timed out, failed in the application or was cancelled (a read answered with "no value"
    // or "not supported" is an answer). Absent while every read was answered.
    std::optional<platform::AxError> unansweredRead() const;

    platform::NodeHandle systemWide() override { return inner_->systemWide(); }
    platform::AxResult<platform::NodeHandle> application(pid_t pid) override {
        return inner_->application(pid);
    }
    platform::AxResult<std::vector<std::string>> attributeNames(const platform::NodeHandle& node) override {
        return inner_->attributeNames(node);
    }
    platform::AxResult<platform::AxValue> attribute(const platform::NodeHandle& node,
                                                    std::string_view name) override;
    std::vector<platform::AxResult<platform::AxValue>>
    attributes(const platform::NodeHandle& node, std::span<const std::string> names) override;
    std::vector<std::vector<platform::AxResult<platform::AxValue>>>
    attributesOfNodes(std::span<const platform::NodeHandle> nodes,
                      std::span<const std::string> names) override;
    platform::AxResult<bool> isSettable(const platform::NodeHandle& node, std::string_view name) override {
        return inner_->isSettable(node, name);
    }
    platform::AxStatus setAttribute(const platform::NodeHandle& node, std::string_view name,
                                    const platform::AxValue& value) override;
    platform::AxResult<std::vector<std::string>>
    parameterizedAttributeNames(const platform::NodeHandle& node) override {
        return inner_->parameterizedAttributeNames(node);
    }
    platform::AxResult<platform::AxValue>
    parameterizedAttribute(const platform::NodeHandle& node, std::string_view name,
                           const platform::AxValue& parameter) override {
        return inner_->parameterizedAttribute(node, name, parameter);
    }
    // From a bulk read that asked for kActionNamesAttribute, else from the real backend.
    platform::AxResult<std::vector<std::string>> actionNames(const platform::NodeHandle& node) override;
    platform::AxResult<std::string> actionDescription(const platform::NodeHandle& node,
                                                      std::string_view action) override {
        return inner_->actionDescription(node, action);
    }
    platform::AxStatus performAction(const platform::NodeHandle& node, std::string_view action) override {
        return inner_->performAction(node, action);
    }
    platform::AxResult<pid_t> pid(const platform::NodeHandle& node) override { return inner_->pid(node); }
    platform::AxResult<platform::NodeHandle> elementAtPosition(const platform::NodeHandle& scope, float x,
                                                               float y) override {
        return inner_->elementAtPosition(scope, x, y);
    }
    platform::AxResult<platform::NodeHandle> focusedElement(const platform::NodeHandle& scope) override {
        return inner_->focusedElement(scope);
    }
    platform::AxStatus setMessagingTimeout(const platform::NodeHandle& node, float seconds) override {
        return inner_->setMessagingTimeout(node, seconds);
    }
    bool isProcessTrusted(platform::TrustPrompt prompt) override { return inner_->isProcessTrusted(prompt); }
    platform::AxResult<uint64_t> addNotifications(const platform::NodeHandle& node,
                                                  std::span<const std::string_view> notifications,
                                                  platform::NotificationCallback callback) override {
        return inner_->addNotifications(node, notifications, std::move(callback));
    }
    void removeNotification(uint64_t id) override { inner_->removeNotification(id); }
    platform::AxResult<std::vector<platform::NodeSnapshot>>
    prefetchSubtree(const platform::NodeHandle& root, const platform::PrefetchSpec& spec) override;
    std::string debugDescription(const platform::NodeHandle& node) override {
        return inner_->debugDescription(node);
    }

private:
    // Notes a read's outcome for unansweredRead; the caller holds mutex_.
    void noteLocked(const platform::AxResult<platform::AxValue>& value);

    // What is remembered of one node: a dozen attributes at most, found by a scan that allocates
    // nothing (a search looks attributes up tens of thousands of times).
    struct Remembered {
        std::string name;
        platform::AxResult<platform::AxValue> value;
    };
    enum class Put { keep, replace };
    // The caller holds mutex_.
    const platform::AxResult<platform::AxValue>* findLocked(const platform::NodeHandle& node,
                                                            std::string_view name) const;
    void putLocked(const platform::NodeHandle& node, std::string_view name,
                   platform::AxResult<platform::AxValue> value, Put put);

    std::shared_ptr<platform::AccessibilityBackend> inner_;
    std::atomic<bool> sealed_{false};
    mutable std::mutex mutex_;
    std::unordered_map<platform::NodeHandle, std::vector<Remembered>, platform::NodeHandleHash> memo_;
    std::optional<platform::AxError> unanswered_;
    // The bulk read made by prefetch, when it succeeded.
    std::optional<platform::NodeHandle> prefetchedRoot_;
    platform::PrefetchSpec prefetchedSpec_;
    std::vector<platform::NodeSnapshot> snapshots_;
};

} // namespace kv::agent

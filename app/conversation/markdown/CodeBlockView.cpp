#include "app/conversation/markdown/CodeBlockView.h"

#include "app/ui/AccessibleNames.h"

#include <glibmm/main.h>
#include <pangomm/fontdescription.h>

#include <algorithm>
#include <deque>

namespace kv::app {

namespace {

// The blocks not yet drawn, completed one per idle call at low priority so that input and frames
// always come first. One idle source for all of them: GLib would run every ready source of the
// same priority in one go.
class IdleCompletions {
public:
    static IdleCompletions& shared() {
        static IdleCompletions queue;
        return queue;
    }
    void add(CodeBlockView& block) {
        waiting_.push_back(&block);
        if (!source_.connected())
            source_ = Glib::signal_idle().connect([this] { return completeOne(); }, Glib::PRIORITY_LOW);
    }
    void remove(CodeBlockView& block) {
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), &block), waiting_.end());
        if (waiting_.empty())
            source_.disconnect();
    }
    std::size_t size() const { return waiting_.size(); }

private:
    bool completeOne() {
        if (waiting_.empty())
            return false;
        auto* block = waiting_.front();
        waiting_.pop_front();
        block->complete();
        return !waiting_.empty();
    }

    std::deque<CodeBlockView*> waiting_;
    sigc::connection source_;
};

} // namespace

std::string CodeBlockView::languageLabel(const std::string& language) {
    return language.empty() ? "plain text" : language;
}

std::string CodeBlockView::copiedText(const std::string& code) {
    if (!code.empty() && code.back() == '\n')
        return code.substr(0, code.size() - 1);
    return code;
}

std::size_t CodeBlockView::waitingBlocks() {
    return IdleCompletions::shared().size();
}

CodeBlockView::CodeBlockView(std::string language, std::string code, const CodeBlockHooks& hooks,
                             Highlighting highlighting)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), code_(std::move(code)), languageName_(language),
      copy_(hooks.copy), isCopied_(hooks.isCopied), highlight_(hooks.highlight), highlighting_(highlighting) {
    get_style_context()->add_class("kv-code-block");

    language_.set_text(languageLabel(language));
    language_.set_xalign(0);
    language_.get_style_context()->add_class("kv-code-language");
    setAccessibleName(language_, language_.get_text());
    header_.get_style_context()->add_class("kv-code-header");
    header_.pack_start(language_, Gtk::PACK_EXPAND_WIDGET);
    // The button's height from the start, so that the header keeps its height when it comes.
    copyPlace_.set_size_request(-1, SmallGhostButton::iconSide + 2 * SmallGhostButton::iconPadding);
    header_.pack_end(copyPlace_, Gtk::PACK_SHRINK);
    pack_start(header_, Gtk::PACK_SHRINK);
    pack_start(separator_, Gtk::PACK_SHRINK);

    sketch_ = std::make_unique<CodeSketch>(copiedText(code_));
    setAccessibleName(*sketch_, "Code");
    // Completed in an idle right after the first draw: the tree must not change while it is drawn.
    sketch_->onFirstDraw([this] {
        IdleCompletions::shared().remove(*this);
        buildSoon_ = Glib::signal_idle().connect(
            [this] {
                complete();
                return false;
            },
            Glib::PRIORITY_HIGH_IDLE);
    });
    pack_start(*sketch_, Gtk::PACK_SHRINK);
    show_all();
    IdleCompletions::shared().add(*this);
}

CodeBlockView::~CodeBlockView() {
    IdleCompletions::shared().remove(*this);
    copiedConnection_.disconnect();
    buildSoon_.disconnect();
    scrollLater_.disconnect();
}

void CodeBlockView::complete() {
    IdleCompletions::shared().remove(*this);
    buildSoon_.disconnect();
    if (isComplete())
        return;
    buildCopyButton();
    buildBody();
}

void CodeBlockView::buildCopyButton() {
    copyButton_ = std::make_unique<SmallGhostButton>(SmallGhostButton::Options{
        .systemImageName = "clipboard", .text = "Copy", .tip = "Copy code", .action = [this] {
            if (copy_)
                copy_(copiedText(code_));
        }});
    copyPlace_.pack_start(*copyButton_, Gtk::PACK_SHRINK);
    copyButton_->show_all();
    if (isCopied_) {
        copiedConnection_ = isCopied_->changed().connect([this](const bool& copied) { showCopied(copied); });
        showCopied(isCopied_->get());
    }
}

void CodeBlockView::buildBody() {
    body_ = std::make_unique<Gtk::TextView>();
    body_->set_editable(false);
    body_->set_cursor_visible(false);
    body_->set_monospace(true);
    body_->set_wrap_mode(Gtk::WRAP_NONE);
    body_->get_style_context()->add_class("kv-code-body");
    const auto metrics = CodeMetrics::of(*body_);
    Pango::FontDescription font("monospace");
    font.set_absolute_size(metrics.fontPixels * PANGO_SCALE);
    body_->override_font(font);
    body_->set_pixels_inside_wrap(metrics.lineSpacing);
    body_->set_pixels_below_lines(metrics.lineSpacing);
    body_->get_buffer()->set_text(copiedText(code_));
    setAccessibleName(*body_, "Code");
    if (highlighting_ == Highlighting::on && highlight_)
        highlight_(*body_->get_buffer().operator->(), languageName_);

    scroller_ = std::make_unique<Gtk::ScrolledWindow>();
    // No bar until the code turns out wider than the block (on_size_allocate); "external" keeps the
    // scroller from asking for the code's whole width meanwhile.
    scroller_->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
    scroller_->set_overlay_scrolling(false); // scroll indicators stay visible
    // As wide as the code up to the message's width cap, then scrolling: without this the block
    // asks for the scroller's minimum and shows a sliver of each line.
    scroller_->set_propagate_natural_width(true);
    scroller_->add(*body_);
    scrolls_ = false;

    remove(*sketch_);
    sketch_.reset();
    pack_start(*scroller_, Gtk::PACK_SHRINK);
    scroller_->show_all();
}

void CodeBlockView::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::Box::on_size_allocate(allocation);
    if (!scroller_)
        return;
    int minimum = 0, natural = 0;
    body_->get_preferred_width(minimum, natural);
    const bool scrolls = natural > scroller_->get_allocated_width();
    if (scrolls == scrolls_ || scrollLater_.connected())
        return;
    // The policy asks for a new layout, which must not start inside this one.
    scrollLater_ = Glib::signal_idle().connect(
        [this] {
            int minimum = 0, natural = 0;
            body_->get_preferred_width(minimum, natural);
            applyScrolling(natural > scroller_->get_allocated_width());
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

void CodeBlockView::applyScrolling(bool scrolls) {
    if (scrolls == scrolls_)
        return;
    scrolls_ = scrolls;
    scroller_->set_policy(scrolls ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
}

void CodeBlockView::highlightAgain() {
    if (highlighting_ != Highlighting::on || !highlight_ || !body_)
        return;
    auto buffer = body_->get_buffer();
    buffer->remove_all_tags(buffer->begin(), buffer->end());
    highlight_(*buffer.operator->(), languageName_);
}

void CodeBlockView::showCopied(bool copied) {
    copyButton_->setSystemImageName(copied ? "checkmark" : "clipboard");
    copyButton_->setText(copied ? "Copied" : "Copy");
    auto style = copyButton_->get_style_context();
    if (copied)
        style->add_class("kv-copied");
    else
        style->remove_class("kv-copied");
}

} // namespace kv::app

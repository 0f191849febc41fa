#pragma once
// The frame of a tab's task input: the field on a rounded background of its own colour, a 2-pixel
// band of the brand gradient along its underside while the agent is idle, and the account badge at
// its leading side while the window does not show the full chat and the tab has an address. The
// band's 2 pixels are kept while the agent runs, so the frame's height never changes. Main thread.

#include "app/chat/MainInputFieldView.h"
#include "app/ui/Appearance.h"

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>

namespace kv::app {

class MainInputFrame : public Gtk::EventBox {
public:
    MainInputFrame(AppearanceSource& appearance, ChatTabPtr tab);
    ~MainInputFrame() override;
    bool drawsGradient() const { return !tab_->agentIsRunning().get(); }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    AppearanceSource& appearance_;
    ChatTabPtr tab_;
    sigc::connection connection_;
};

class MainInputView : public Gtk::Box {
public:
    // accountIcon: the window's account badge, or none.
    MainInputView(ChatTabPtr tab, MainInputFieldServices services, AppearanceSource& appearance,
                  platform::Published<bool>& showFullChat, Gtk::Widget* accountIcon = nullptr,
                  bool testMode = false);
    ~MainInputView() override;

    MainInputFieldView& field() { return field_; }
    MainInputFrame& frame() { return frame_; }
    void refresh();

private:
    ChatTabPtr tab_;
    platform::Published<bool>& showFullChat_;
    Gtk::Widget* accountIcon_;
    MainInputFrame frame_;
    MainInputFieldView field_;
    sigc::connection showFullChatConnection_;
};

} // namespace kv::app

#pragma once
// The memo panel beside the page: the notice that memos last for this run only, the composing slot
// ("New Memo", or the card of the memo being composed) and one card per listed memo, in list order.
// Cards are kept per memo id across redraws, so a card that is editing stays editing while the list
// changes around it.
// Main thread only.

#include "app/account/views/MemoPanelModel.h"
#include "app/account/views/MemoViewServices.h"

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <map>
#include <string>
#include <vector>

namespace kv::app {

class MemoItemView;

class MemoView : public Gtk::ScrolledWindow {
public:
    explicit MemoView(MemoViewServices& services);
    ~MemoView() override;

    MemoPanelModel& model() { return model_; }

private:
    void scheduleSync();
    void sync();
    void syncSlot();
    void syncList();
    MemoItemView& listedCard(const MemoPtr& memo);

    MemoViewServices& services_;
    MemoPanelModel model_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box slot_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Widget* slotContent_ = nullptr;
    std::string slotMemoId_;
    std::map<std::string, MemoItemView*> cards_;
    bool syncPending_ = false;
    std::vector<sigc::connection> connections_;
};

} // namespace kv::app

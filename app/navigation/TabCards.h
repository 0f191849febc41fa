#pragma once
// Tabs as cards: a title row (icon and title on one line, cut at the tail) above the tab's stored
// screenshot (ScreenshotView.h).
//   TabsOverviewTabView      the large card: centred title, the picture with its aspect ratio; a
//                            click runs onTap when given, else selects the tab.
//   TabsOverviewMiniTabView  the small card: left-aligned title at most 200 wide, the picture always
//                            200 × 150; a click selects the tab.
//   MiniTabsOverviewView     one small card per child of a tab: a horizontal strip that refreshes
//                            the children's screenshots when it comes on screen, or, expanded, a
//                            wrapping grid that does not.
// Cards follow their tab's title, icon and screenshot as they change. Main thread only.

#include "app/browser/Browser.h"
#include "app/navigation/ScreenshotRefresh.h"
#include "app/navigation/ScreenshotView.h"

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv::app {

enum class CardSize { large, mini };

class TabCard : public Gtk::EventBox {
public:
    TabCard(CardSize size, std::shared_ptr<Browser> browser, BrowserTabPtr tab, bool isHovered,
            std::function<void()> onTap);
    ~TabCard() override;

    bool isHovered() const { return isHovered_; }
    Gtk::Label& title() { return title_; }
    ScreenshotView& picture() { return picture_; }

private:
    void showTab();
    void setHovered(bool hovered);

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    CardSize size_;
    std::shared_ptr<Browser> browser_;
    BrowserTabPtr tab_;
    std::function<void()> onTap_;
    bool isHovered_;
    Gtk::Box column_;
    Gtk::Box titleRow_;
    Gtk::Box iconSlot_;
    Gtk::Label title_;
    ScreenshotView picture_;
    std::vector<sigc::connection> connections_;
};

class TabsOverviewTabView : public TabCard {
public:
    TabsOverviewTabView(std::shared_ptr<Browser> browser, BrowserTabPtr tab, bool isHovered,
                        std::function<void()> onTap = {})
        : TabCard(CardSize::large, std::move(browser), std::move(tab), isHovered, std::move(onTap)) {}
};

class TabsOverviewMiniTabView : public TabCard {
public:
    TabsOverviewMiniTabView(std::shared_ptr<Browser> browser, BrowserTabPtr tab)
        : TabCard(CardSize::mini, std::move(browser), std::move(tab), false, {}) {}
};

class MiniTabsOverviewView : public Gtk::ScrolledWindow {
public:
    MiniTabsOverviewView(std::shared_ptr<Browser> browser, BrowserTabPtr tab, bool expanded,
                         MainLoopPost post = idleMainLoopPost());
    ~MiniTabsOverviewView() override;

    std::vector<TabsOverviewMiniTabView*> cards() const;

private:
    void rebuild();

    std::shared_ptr<Browser> browser_;
    BrowserTabPtr tab_;
    bool expanded_;
    MainLoopPost post_;
    Gtk::Box outer_;
    std::unique_ptr<Gtk::Container> flow_; // the strip's box, or the expanded grid
    std::vector<std::unique_ptr<TabsOverviewMiniTabView>> cards_;
    sigc::connection children_;
};

} // namespace kv::app

#pragma once
// A container that shows one main child over its whole area and layers above it, each placed by its
// own placement, drawn after the main child and so over it. Unlike an overlay that gives each layer a
// window of its own, nothing here has a window: a layer is drawn, hit and measured in the window of
// the view that holds the container, so assistive technology reads its place on screen right
// wherever the view scrolls. Its size is the main child's; layers add nothing to it.

#include <gtkmm/container.h>

#include <functional>
#include <vector>

namespace kv::app {

class WindowlessOverlay : public Gtk::Container {
public:
    // Where a layer goes, relative to the container's top-left corner, called on every allocation
    // after the main child has its place.
    using Placement = std::function<Gdk::Rectangle(Gtk::Widget& layer)>;

    WindowlessOverlay();
    ~WindowlessOverlay() override;

    // Adds a layer above the main child (add() sets the main child).
    void addLayer(Gtk::Widget& layer, Placement placement);

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
    void on_add(Gtk::Widget* child) override;
    void on_remove(Gtk::Widget* child) override;
    GType child_type_vfunc() const override;

private:
    struct Layer {
        Gtk::Widget* widget;
        Placement placement;
    };
    // The main child when it is shown.
    const Gtk::Widget* shownMain() const;

    Gtk::Widget* main_ = nullptr;
    std::vector<Layer> layers_;
};

} // namespace kv::app

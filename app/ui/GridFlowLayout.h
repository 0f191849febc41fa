#pragma once
// A container that places its children at their natural sizes left to right and wraps to a new row
// when the next one does not fit, like words in a paragraph (FlowComputation.h). It asks for
// height-for-width: the height of the flow at the width it is given.

#include "app/ui/FlowComputation.h"

#include <gtkmm/container.h>

#include <vector>

namespace kv::app {

class GridFlowLayout : public Gtk::Container {
public:
    struct Options {
        FlowHorizontal horizontal = FlowHorizontal::leading;
        FlowVertical vertical = FlowVertical::center;
        FlowSpacing spacing;
    };

    explicit GridFlowLayout(Options options);
    ~GridFlowLayout() override;

    // The flow at width, from the visible children's natural sizes.
    FlowResult flowFor(double width) const;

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
    std::vector<Gtk::Widget*> visibleChildren() const;
    std::vector<platform::Size> naturalSizes(const std::vector<Gtk::Widget*>& children) const;

    Options options_;
    std::vector<Gtk::Widget*> children_;
};

} // namespace kv::app

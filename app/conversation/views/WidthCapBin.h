#pragma once
// Holds one child no wider than a share of its own width (four fifths for chat messages), placed at
// the leading or trailing edge; the child's height follows the width it gets.

#include <gtkmm/eventbox.h>

namespace kv::app {

enum class Edge { leading, trailing };

class WidthCapBin : public Gtk::EventBox {
public:
    WidthCapBin(double share, Edge edge);

    void setEdge(Edge edge);
    // The child's width for an available width.
    int childWidth(int available) const;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    double share_;
    Edge edge_;
};

} // namespace kv::app

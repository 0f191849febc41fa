#pragma once
// Holds one child no wider than a share of its own width (four fifths for chat messages), placed at
// the leading or trailing edge or in the middle; the child's height follows the width it gets. The
// place may depend on the width the bin gets (setEdgeRule).

#include <gtkmm/eventbox.h>

#include <functional>

namespace kv::app {

enum class Edge { leading, trailing, center };
// Whether the child takes its natural width up to the cap, or the whole cap.
enum class CapFill { natural, whole };

class WidthCapBin : public Gtk::EventBox {
public:
    WidthCapBin(double share, Edge edge, CapFill fill = CapFill::natural);

    void setEdge(Edge edge);
    // The edge for the width the bin gets, decided at every allocation; none keeps setEdge's.
    void setEdgeRule(std::function<Edge(int width)> rule);
    Edge edge() const { return edge_; }
    // A fixed upper bound in pixels besides the share; 0 for none.
    void setMaxWidth(int maxWidth);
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
    CapFill fill_;
    int maxWidth_ = 0;
    std::function<Edge(int width)> edgeRule_;
};

} // namespace kv::app

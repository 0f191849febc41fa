#pragma once
// One element of a page as the simple element list gives it: three attributes (empty text when
// absent) and its border box in CSS pixels relative to the page's visible area.

#include <string>

namespace kv::app {

struct SimpleElement {
    std::string domId;
    std::string classValue;
    std::string ariaLabel;
    double minX = 0;
    double minY = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const SimpleElement&, const SimpleElement&) = default;
};

} // namespace kv::app

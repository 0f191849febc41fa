#pragma once
// The application's observation of a tab at one step: address, title, front application, pivotal
// elements, accessibility-tree text and the screenshot as base-64 JPEG.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct PartialState {
    std::optional<std::string> browserURL;
    std::optional<std::string> browserPageTitle;
    std::string frontmostApp;
    std::vector<std::string> pivotalElements;
    std::string a11yTree;
    std::string screenshot;

    nlohmann::ordered_json toJson() const {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        if (browserURL)
            out["browserURL"] = *browserURL;
        if (browserPageTitle)
            out["browserPageTitle"] = *browserPageTitle;
        out["frontmostApp"] = frontmostApp;
        out["pivotalElements"] = pivotalElements;
        out["a11yTree"] = a11yTree;
        out["screenshot"] = screenshot;
        return out;
    }
};

} // namespace kv::app

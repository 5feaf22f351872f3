// A runtime's description in the check's --json report: {"entries": [{"name", "value"}], ...}.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace checktest {

// The values of the description's entries called `name`, in order.
inline std::vector<std::string> viewValues(const nlohmann::json& view, const std::string& name) {
    std::vector<std::string> values;
    for (const nlohmann::json& entry : view["entries"])
        if (entry["name"] == name)
            values.push_back(entry["value"]);
    return values;
}

}  // namespace checktest

#pragma once
// The switches of a stand-in tool started through `toolLink` (names without the tool's prefix), written
// whole beside the link where the stand-in reads them, never into this process's environment, which
// other threads read while they start runs. A run starting meanwhile reads the old switches or the new
// ones, whole.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace testsupport {

inline void writeToolSwitches(const std::filesystem::path& toolLink, const std::map<std::string, std::string>& switches) {
    const std::filesystem::path file = toolLink.string() + ".switches";
    const std::filesystem::path staged = toolLink.string() + ".switches.new";
    {
        std::ofstream out(staged);
        for (const auto& [name, value] : switches) out << name << '=' << value << '\n';
    }
    std::filesystem::rename(staged, file);
}

}  // namespace testsupport

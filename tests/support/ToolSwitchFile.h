#pragma once
// The switches of a stand-in tool started through `toolLink` (names without the tool's prefix), written
// whole beside the link where the stand-in reads them, never into this process's environment, which
// other threads read while they start runs. A run starting meanwhile reads the old switches or the new
// ones, whole.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

// Switches added to a context's stand-in tool for a scope; the ones before come back at its end. The
// context reads its switches with `toolSwitches()` and replaces them whole with `setToolSwitches`.
template <class Context>
class ScopedToolSwitches {
public:
    ScopedToolSwitches(std::shared_ptr<Context> context, const std::map<std::string, std::string>& added)
        : context_(std::move(context)), saved_(context_->toolSwitches()) {
        auto switches = saved_;
        for (const auto& [name, value] : added) switches[name] = value;
        context_->setToolSwitches(switches);
    }
    ~ScopedToolSwitches() { context_->setToolSwitches(saved_); }
    ScopedToolSwitches(const ScopedToolSwitches&) = delete;
    ScopedToolSwitches& operator=(const ScopedToolSwitches&) = delete;

private:
    std::shared_ptr<Context> context_;
    std::map<std::string, std::string> saved_;
};

}  // namespace testsupport

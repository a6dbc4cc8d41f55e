#pragma once
// What a benchmark source adds to the `main` its program shares with the other sources: a child mode
// (the program run again as a child process by one of its benchmarks) and work to do once the
// benchmarks have run. Each is registered by a namespace-scope object of the source.

#include <functional>
#include <optional>
#include <vector>

namespace benchsupport {

// Gives the child's exit status when the arguments or the environment ask for this child; nothing
// otherwise (the program then runs its benchmarks).
using ChildMode = std::function<std::optional<int>(int argc, char** argv)>;

// Function-local statics, so a registration made while another source's statics are initialised
// finds the list made.
inline std::vector<ChildMode>& childModes() {
    static std::vector<ChildMode> modes;
    return modes;
}
inline std::vector<std::function<void()>>& afterRunHooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

struct ChildModeRegistration {
    explicit ChildModeRegistration(ChildMode mode) { childModes().push_back(std::move(mode)); }
};

// Runs after the benchmarks and before the benchmark library shuts down, while every static of the
// program still exists (a benchmark's world that must end before the store's queues do).
struct AfterRunRegistration {
    explicit AfterRunRegistration(std::function<void()> hook) { afterRunHooks().push_back(std::move(hook)); }
};

}  // namespace benchsupport

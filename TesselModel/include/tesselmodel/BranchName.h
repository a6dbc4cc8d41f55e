#pragma once
// A Git branch name as its path components, with the project's main-branch name, and its display
// forms without illegal characters (emoji among them) and surrounding white space.

#include <string>
#include <string_view>
#include <vector>

namespace tessel {

class BranchName {
public:
    BranchName() = default;
    BranchName(std::vector<std::string> components, std::string master)
        : components_(std::move(components)), master_(std::move(master)) {}
    // Split at "/", empty components kept; nothing trimmed or checked.
    static BranchName fromGitRepresentation(std::string_view text, std::string master);
    // From a folder-like text: blanks and no-break spaces become U+2008, then each component is
    // trimmed of white space.
    static BranchName fromPath(std::string_view path, std::string master);

    const std::vector<std::string>& components() const { return components_; }
    const std::string& master() const { return master_; }

    std::string gitRepresentation() const;
    // Reports an empty main-branch name to the assertion hook, then replaces the components.
    void setGitRepresentation(std::string_view text);

    std::string shortName() const;
    std::string fullNameWithoutEmoji() const;

private:
    std::vector<std::string> components_;
    std::string master_;
};

// The text without its leading white space, without illegal characters, and without the trailing
// characters (grapheme clusters) that start with white space.
std::string prettifiedBranchName(std::string_view text);

}  // namespace tessel

/*
 * Builds the text of a failed shell command, quoting just the elements that contain a space; the
 * captured output follows after a colon if present.
 */
#include "cli/ShellError.h"

namespace cli {

std::string ShellError::description() const {
    auto element = [](const std::string& text) {
        return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
    };
    std::string line = element(command);
    for (const auto& arg : args) line.append(" ").append(element(arg));
    std::string text = "Command \"" + line + "\" failed with code " + std::to_string(exitCode);
    if (output) text += ": " + *output;
    return text;
}

}  // namespace cli

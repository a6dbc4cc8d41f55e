#pragma once
// The failure of one run of the document diff tool (or another program the tool runner starts): the
// command and its arguments, the status it ended with, what it wrote to standard error, and where the
// failed run's files were gathered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Coding.h>
#include <fundix/Error.h>
#include <fundix/URL.h>

namespace tessel {

class SketchMergeError final : public fundix::ErrorImpl<SketchMergeError> {
public:
    static constexpr std::string_view errorDomain = "SketchMergeError";
    // The user-information key of the report folder, as platform error objects name a URL.
    static constexpr std::string_view urlKey = "NSURL";

    SketchMergeError(std::string command, std::optional<std::vector<std::string>> args, std::int64_t code,
                     std::string message, fundix::URL url, std::vector<std::string> fileNames);

    const std::string& command() const { return command_; }
    const std::optional<std::vector<std::string>>& args() const { return args_; }
    std::int64_t exitCode() const { return code_; }
    const std::string& message() const { return message_; }
    const fundix::URL& url() const { return url_; }
    const std::vector<std::string>& fileNames() const { return fileNames_; }

    // Several lines: code, the command line (one argument per line), message, url and file names.
    std::string description() const override;
    std::string domain() const override { return std::string(errorDomain); }
    std::int64_t code() const override { return code_; }
    // Held as any error, it is coded as its platform error (it carries no type marker to be found again by).
    fundix::Json userInfo() const override;

    friend bool operator==(const SketchMergeError&, const SketchMergeError&) = default;

private:
    std::string command_;
    std::optional<std::vector<std::string>> args_;
    std::int64_t code_;
    std::string message_;
    fundix::URL url_;
    std::vector<std::string> fileNames_;
};

void encodeJson(fundix::Encoder& e, const SketchMergeError& error);
SketchMergeError decodeJson(const fundix::Decoder& d, fundix::Tag<SketchMergeError>);

}  // namespace tessel

#pragma once
// The failure of one run of the document diff tool (or another program the tool runner starts): the
// command and its arguments, the status it ended with, what it wrote to standard error, and where the
// failed run's files were gathered; and the same failure of a run stopped on request. Identical
// failures of several runs merge into one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Error.h>
#include <fundix/ReportableError.h>
#include <fundix/URL.h>

namespace tessel {

// Reportable: its message, report folder and file names are the material of an error report.
class SketchMergeError final : public fundix::ErrorImpl<SketchMergeError>, public fundix::MergeableError, public fundix::ReportableError {
public:
    static constexpr std::string_view errorDomain = "SketchMergeError";
    // The user-information key of the report folder, as platform error objects name a URL.
    static constexpr std::string_view urlKey = "NSURL";
    // The keys of the coded object, in field order.
    enum class CodingKeys { command, args, code, message, url, fileNames };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::texts("command", "args", "code", "message", "url", "fileNames");
    }

    SketchMergeError(std::string command, std::optional<std::vector<std::string>> args, std::int64_t code,
                     std::string message, fundix::URL url, std::vector<std::string> fileNames);

    const std::string& command() const { return command_; }
    const std::optional<std::vector<std::string>>& args() const { return args_; }
    std::int64_t exitCode() const { return code_; }
    const std::string& message() const override { return message_; }
    const fundix::URL& url() const override { return url_; }
    const std::vector<std::string>& fileNames() const override { return fileNames_; }

    // Several lines: code, the command line (one argument per line), message, url and file names.
    std::string description() const override;
    std::string domain() const override { return std::string(errorDomain); }
    std::int64_t code() const override { return code_; }
    // Held as any error, it is coded as its platform error (it carries no type marker to be found again by).
    fundix::Json userInfo() const override;

    // The command and its arguments joined by spaces, unquoted.
    std::string mergeKey() const override;
    // Merges with a plain or stopped failure equal to this one in every field; stays a plain failure.
    std::optional<Merged> merged(const fundix::Error& other) const override;

    friend bool operator==(const SketchMergeError&, const SketchMergeError&) = default;

private:
    std::string command_;
    std::optional<std::vector<std::string>> args_;
    std::int64_t code_;
    std::string message_;
    fundix::URL url_;
    std::vector<std::string> fileNames_;
};

// A run with a report folder that was stopped on request.
class TerminatedSketchMergeError final : public fundix::ErrorImpl<TerminatedSketchMergeError>,
                                         public fundix::MergeableError {
public:
    explicit TerminatedSketchMergeError(SketchMergeError error) : error(std::move(error)) {}

    SketchMergeError error;

    std::string description() const override;
    std::string mergeKey() const override { return error.mergeKey(); }
    // Merges with a plain or stopped failure equal to the wrapped one in every field; stays a stopped failure.
    std::optional<Merged> merged(const fundix::Error& other) const override;

    friend bool operator==(const TerminatedSketchMergeError&, const TerminatedSketchMergeError&) = default;
};

void encodeJson(fundix::Encoder& e, const SketchMergeError& error);
SketchMergeError decodeJson(const fundix::Decoder& d, fundix::Tag<SketchMergeError>);

}  // namespace tessel

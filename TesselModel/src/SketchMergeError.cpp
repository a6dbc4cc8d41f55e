/*
 * Carries the details of a failed command, prints them as text or JSON, and decides when two such
 * failures count as one. Both merged methods find a plain failure through candidateOf and rest on
 * one equality test between plain failures. The kind of the result follows the receiver: a plain
 * receiver gives a plain error, a terminated one gives a terminated error. Each merged result also
 * carries a key built from the command line. Encoding and decoding share one set of coding keys,
 * of which args alone may be absent.
 */
#include "tesselmodel/SketchMergeError.h"

#include <cstdio>

namespace tessel {
namespace {
using MergeErrorKey = SketchMergeError::CodingKeys;
using fundix::stringValue;

// A text as a list prints it: in double quotes, with quotes, backslashes and control characters escaped.
std::string escaped(std::string_view text) {
    std::string out = "\"";
    // Reading each byte as unsigned char keeps bytes of 0x80 and above out of the `c < 0x20`
    // branch, where a signed char would land as a negative number. UTF-8 sequences therefore pass
    // through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[12];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}
}  // namespace

SketchMergeError::SketchMergeError(std::string command, std::optional<std::vector<std::string>> args, std::int64_t code,
                                   std::string message, fundix::URL url, std::vector<std::string> fileNames)
    : command_(std::move(command)),
      args_(std::move(args)),
      code_(code),
      message_(std::move(message)),
      url_(std::move(url)),
      fileNames_(std::move(fileNames)) {}

// Puts each argument after the first on its own line behind a backslash, as in a shell. Command
// "git" with "merge" and "a b" prints `git merge \`, then `"a b"` on the next line.
std::string SketchMergeError::description() const {
    std::string commandLine = command_ + " ";
    // Absent args and an empty list print alike: the command followed by one space.
    if (args_) {
        for (std::size_t i = 0; i < args_->size(); ++i) {
            if (i > 0) commandLine += " \\\n";
            const auto& a = (*args_)[i];
            commandLine += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
        }
    }
    std::string names = "[";
    for (std::size_t i = 0; i < fileNames_.size(); ++i) {
        if (i > 0) names += ", ";
        names += escaped(fileNames_[i]);
    }
    names += "]";
    return "SketchMergeError:\n code: " + std::to_string(code_) + ", command:\n" + commandLine + "\nmessage:\n" + message_ +
           "\nurl: " + url_.absoluteString() + "\nfilenames:\n" + names;
}

fundix::Json SketchMergeError::userInfo() const {
    fundix::Json info = fundix::Json::object();
    info["command"] = command_;
    info["message"] = message_;
    // The key is left out when there are no args, rather than set to null.
    if (args_) info["args"] = *args_;
    info[std::string(urlKey)] = url_.absoluteString();
    return info;
}

namespace {
// A plain failure, or the one a stopped failure wraps.
const SketchMergeError* candidateOf(const fundix::Error& other) {
    if (auto* stopped = other.as<TerminatedSketchMergeError>()) return &stopped->error;
    return other.as<SketchMergeError>();
}
}  // namespace

// Joins command and args with single spaces and no quoting, so "git" with "merge" and "main" gives
// "git merge main". The code, message and URL play no part in the key.
std::string SketchMergeError::mergeKey() const {
    std::string key = command_;
    if (args_)
        for (const auto& arg : *args_) key += " " + arg;
    return key;
}

std::optional<fundix::MergeableError::Merged> SketchMergeError::merged(const fundix::Error& other) const {
    auto* candidate = candidateOf(other);
    // A terminated `other` is compared by the failure it wraps, so it can merge into this one, and
    // the result is then plain.
    if (!candidate || !(*candidate == *this)) return std::nullopt;
    return Merged{mergeKey(), *this};
}

std::string TerminatedSketchMergeError::description() const { return error.description(); }

std::optional<fundix::MergeableError::Merged> TerminatedSketchMergeError::merged(const fundix::Error& other) const {
    auto* candidate = candidateOf(other);
    if (!candidate) return std::nullopt;
    // The plain error does the comparison, so the rule for equality stays in one place; its result
    // is wrapped again below to remain terminated.
    auto result = error.merged(*candidate);
    if (!result) return std::nullopt;
    // The merged error comes back in a general holder and has to be looked up as the plain type
    // before it can be wrapped.
    auto* plain = result->error.as<SketchMergeError>();
    if (!plain) return std::nullopt;
    return Merged{candidate->mergeKey(), TerminatedSketchMergeError(*plain)};
}

void encodeJson(fundix::Encoder& e, const SketchMergeError& error) {
    e.encode(stringValue(MergeErrorKey::command), error.command());
    e.encodeIfPresent(stringValue(MergeErrorKey::args), error.args());
    e.encode(stringValue(MergeErrorKey::code), error.exitCode());
    e.encode(stringValue(MergeErrorKey::message), error.message());
    e.encode(stringValue(MergeErrorKey::url), error.url());
    e.encode(stringValue(MergeErrorKey::fileNames), error.fileNames());
}

SketchMergeError decodeJson(const fundix::Decoder& d, fundix::Tag<SketchMergeError>) {
    auto command = d.decode<std::string>(stringValue(MergeErrorKey::command));
    auto code = d.decode<std::int64_t>(stringValue(MergeErrorKey::code));
    auto message = d.decode<std::string>(stringValue(MergeErrorKey::message));
    auto url = d.decode<fundix::URL>(stringValue(MergeErrorKey::url));
    auto fileNames = d.decode<std::vector<std::string>>(stringValue(MergeErrorKey::fileNames));
    auto args = d.decodeIfPresent<std::vector<std::string>>(stringValue(MergeErrorKey::args));
    return SketchMergeError(std::move(command), std::move(args), code, std::move(message), std::move(url), std::move(fileNames));
}

}  // namespace tessel

#include "tesselmodel/BranchName.h"

#include <unicode/utf8.h>

#include <fundix/Assert.h>
#include <fundix/Text.h>

namespace tessel {
namespace {

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto slash = text.find('/', start);
        out.emplace_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    for (std::size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
        text.replace(pos, what.size(), with);
    return text;
}

// The code point at `i` (advancing `i`); malformed bytes come back as U+FFFD, one byte each.
UChar32 next(std::string_view text, std::size_t& i) {
    UChar32 c;
    int32_t at = static_cast<int32_t>(i);
    U8_NEXT_OR_FFFD(text.data(), at, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(at);
    return c;
}

constexpr std::string_view kPunctuationSpace = "\u2008";

}  // namespace

BranchName BranchName::fromGitRepresentation(std::string_view text, std::string master) {
    return BranchName(split(text), std::move(master));
}

BranchName BranchName::fromPath(std::string_view path, std::string master) {
    std::string text = replaceAll(replaceAll(std::string(path), " ", kPunctuationSpace), "\u00A0", kPunctuationSpace);
    auto components = split(text);
    for (auto& c : components) c = fundix::trimmingCharacters(c, fundix::CharacterSet::whitespacesAndNewlines());
    return BranchName(std::move(components), std::move(master));
}

std::string BranchName::gitRepresentation() const { return join(components_); }

void BranchName::setGitRepresentation(std::string_view text) {
    fundix::AssertFundix::assertClosure([&] { return !master_.empty(); }, [] { return std::string(); },
                                        "TesselModel/BranchName", __LINE__);
    components_ = split(text);
}

std::string BranchName::shortName() const {
    return prettifiedBranchName(components_.empty() ? std::string() : components_.back());
}

std::string BranchName::fullNameWithoutEmoji() const { return prettifiedBranchName(join(components_)); }

std::string prettifiedBranchName(std::string_view text) {
    if (text.empty()) return {};
    const auto& white = fundix::CharacterSet::whitespacesAndNewlines();
    const auto& illegal = fundix::CharacterSet::illegalCharacters();

    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t at = i;
        if (!white.contains(static_cast<char32_t>(next(text, at)))) break;
        i = at;
    }
    std::string kept;
    kept.reserve(text.size() - i);
    while (i < text.size()) {
        std::size_t start = i;
        UChar32 c = next(text, i);
        if (!illegal.contains(static_cast<char32_t>(c))) kept.append(text.substr(start, i - start));
    }

    auto clusters = fundix::graphemes(kept);
    std::size_t end = clusters.size();
    while (end > 0) {
        std::size_t at = 0;
        if (!white.contains(static_cast<char32_t>(next(clusters[end - 1], at)))) break;
        --end;
    }
    if (end == clusters.size()) return kept;
    std::string out;
    for (std::size_t k = 0; k < end; ++k) out += clusters[k];
    return out;
}

}  // namespace tessel

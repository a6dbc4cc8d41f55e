#pragma once
// Git refs and branches as the repository service exchanges them: a branch or tag by its short name,
// one ref to fetch or push (parsed from "ls-remote" output), and a listed branch with its commit.
//
// Short names that come from outside (a remote's listing, stored state) are checked against git's
// ref-name rules before they form a local ref or a lock-file path, so every derived path stays under
// ".git/refs".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Error.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>

#include "tesselmodel/Commit.h"

namespace tessel {

// Whether a short ref name keeps to git's rules as far as they guard paths: not empty, no ".." and
// no control character, no leading "/" nor empty component, no component that starts with "." or
// ends with ".lock".
bool isValidRefShortName(std::string_view name);

// A ref name refused by `isValidRefShortName`.
class InvalidRefNameError final : public fundix::ErrorImpl<InvalidRefNameError> {
public:
    explicit InvalidRefNameError(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    std::string description() const override;
    friend bool operator==(const InvalidRefNameError&, const InvalidRefNameError&) = default;

private:
    std::string name_;
};

class RefName {
public:
    // The discriminator of the coding, one per case.
    enum class Name { branch, tag };
    friend constexpr auto caseTexts(Name) { return fundix::texts("branch", "tag"); }

    static RefName branch(std::string shortName) { return RefName(Name::branch, std::move(shortName)); }
    static RefName tag(std::string shortName) { return RefName(Name::tag, std::move(shortName)); }
    // "refs/heads/<name>" or "refs/tags/<name>" with a non-empty, valid short name; none otherwise.
    static std::optional<RefName> parse(std::string_view fullRef);

    Name kind() const { return kind_; }
    const std::string& shortName() const { return shortName_; }
    // The full ref text on the remote side, the short name unescaped.
    std::string remoteName() const;

private:
    RefName(Name kind, std::string shortName) : kind_(kind), shortName_(std::move(shortName)) {}
    Name kind_;
    std::string shortName_;
};

// The bare text; any other text is corrupted data.
void encodeJson(fundix::Encoder& e, RefName::Name name);
RefName::Name decodeJson(const fundix::Decoder& d, fundix::Tag<RefName::Name>);

// {"name":"branch"|"tag","value":<short name>}; an invalid short name is corrupted data.
void encodeJson(fundix::Encoder& e, const RefName& name);
RefName decodeJson(const fundix::Decoder& d, fundix::Tag<RefName>);

class RemoteRefItem {
public:
    static RemoteRefItem push(std::optional<fundix::SHA> revision, RefName name, bool force);
    static RemoteRefItem fetch(std::optional<fundix::SHA> revision, RefName name, bool force, bool escape);
    // A copy with `force` and `escaped` replaced where given.
    RemoteRefItem with(std::optional<bool> force, std::optional<bool> escape) const;
    // One line of "ls-remote" output ("<revision>\t<ref>"); none for anything else, HEAD, refs outside
    // heads and tags, and names that break the ref-name rules.
    static std::optional<RemoteRefItem> parse(std::string_view line);

    const std::optional<fundix::SHA>& revision() const { return revision_; }
    const RefName& name() const { return name_; }
    bool force() const { return force_; }
    bool escaped() const { return escaped_; }

    std::string localName() const;
    std::string localName(std::string_view remote) const;
    std::optional<std::string> branchName() const;
    // ".git/<localName(remote)>.lock" inside the working folder. Throws `InvalidRefNameError` when
    // the short name or the remote's name would lead the path out of ".git/refs".
    fundix::URL lockURL(std::string_view remote, const fundix::URL& folder) const;

private:
    RemoteRefItem(std::optional<fundix::SHA> revision, RefName name, bool force, bool escaped)
        : revision_(std::move(revision)), name_(std::move(name)), force_(force), escaped_(escaped) {}
    std::string localShortName() const;
    friend RemoteRefItem decodeJson(const fundix::Decoder&, fundix::Tag<RemoteRefItem>);

    std::optional<fundix::SHA> revision_;
    RefName name_;
    bool force_;
    bool escaped_;
};

// The short name escaped for local names: the illegal characters and "%" percent-encoded, so that
// names holding a "%" map back to one ref.
std::string escapedRefShortName(std::string_view shortName);

void encodeJson(fundix::Encoder& e, const RemoteRefItem& item);
RemoteRefItem decodeJson(const fundix::Decoder& d, fundix::Tag<RemoteRefItem>);

// A branch of a repository and the commit it points to; an error may be attached. Equal (and
// hashed) by name and commit.
struct RepoBranch {
    std::string name;
    Commit commit;
    std::optional<fundix::Error> error;  // never coded

    friend bool operator==(const RepoBranch& a, const RepoBranch& b) { return a.name == b.name && a.commit == b.commit; }
};

void encodeJson(fundix::Encoder& e, const RepoBranch& branch);
RepoBranch decodeJson(const fundix::Decoder& d, fundix::Tag<RepoBranch>);

}  // namespace tessel

template <>
struct std::hash<tessel::RepoBranch> {
    std::size_t operator()(const tessel::RepoBranch& b) const;
};

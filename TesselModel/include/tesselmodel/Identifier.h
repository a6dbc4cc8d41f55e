#pragma once
// Identifiers: one text each, of a kind of their own. Kinds never convert into each other; code that
// carries a text from one kind to another goes through `rawValue`. Identifiers are coded as the bare
// JSON string of their text, and maps keyed by them as flat arrays alternating key and value.

#include <compare>
#include <functional>
#include <string>
#include <utility>

#include <fundix/Coding.h>

namespace tessel {

// A new identifier's text: a random UUID in upper-case canonical form (36 characters).
std::string newIdentifierText();

template <class Kind>
struct Identifier {
    std::string rawValue;

    // The empty text.
    Identifier() = default;
    explicit Identifier(std::string rawValue) : rawValue(std::move(rawValue)) {}

    // A new identifier with a fresh UUID text, for the kinds the system makes itself.
    static Identifier make()
        requires Kind::generated
    {
        return Identifier(newIdentifierText());
    }
    // The shared identifier of the empty text, for the kinds that name one.
    static const Identifier& empty()
        requires Kind::hasEmpty
    {
        static const Identifier value;
        return value;
    }

    const std::string& description() const
        requires Kind::describable
    {
        return rawValue;
    }

    friend bool operator==(const Identifier&, const Identifier&) = default;
    // Only for deterministic containers; identifiers carry no meaningful order.
    friend std::strong_ordering operator<=>(const Identifier& a, const Identifier& b) {
        return a.rawValue.compare(b.rawValue) <=> 0;
    }
};

template <class Kind>
void encodeJson(fundix::Encoder& e, const Identifier<Kind>& id) {
    e.encode(id.rawValue);
}
template <class Kind>
Identifier<Kind> decodeJson(const fundix::Decoder& d, fundix::Tag<Identifier<Kind>>) {
    return Identifier<Kind>(d.decode<std::string>());
}

struct ProjectIdKind {
    static constexpr bool generated = true, describable = true, hasEmpty = true;
};
struct BranchIdKind {
    static constexpr bool generated = true, describable = false, hasEmpty = true;
};
struct FileIdKind {
    static constexpr bool generated = true, describable = false, hasEmpty = true;
};
struct RemoteProjectIdKind {
    static constexpr bool generated = false, describable = true, hasEmpty = true;
};
struct UserIdKind {
    static constexpr bool generated = false, describable = true, hasEmpty = true;
};

using ProjectId = Identifier<ProjectIdKind>;
using BranchId = Identifier<BranchIdKind>;
using FileId = Identifier<FileIdKind>;
using RemoteProjectId = Identifier<RemoteProjectIdKind>;
// The identifier under which the web service knows a user.
using UserId = Identifier<UserIdKind>;

}  // namespace tessel

template <class Kind>
struct std::hash<tessel::Identifier<Kind>> {
    std::size_t operator()(const tessel::Identifier<Kind>& id) const { return std::hash<std::string>{}(id.rawValue); }
};

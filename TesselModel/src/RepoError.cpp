/*
 * Builds, compares, describes and codes repository errors, where an error is a name plus a payload
 * whose type depends on that name. Static factories pair the two, and hasValues() tells which
 * names may not stand alone. encodeJson() writes the payload as numbered arguments and
 * decodeJson() picks the factory from the name, so both must agree on argument order. Errors of
 * other types are bridged through PlatformError for text, equality and JSON. Numeric codes are
 * derived from the order of the names, not stored.
 */
#include "tesselmodel/RepoError.h"

#include "CodingSupport.h"

#include <fundix/PlatformError.h>
// After PlatformError.h: lossy lists of errors need the coding of `fundix::Error`.
#include <fundix/AnyCodable.h>
#include <fundix/Assert.h>

namespace tessel {

using fundix::Decoder;
using fundix::Encoder;
using Name = RepoError::Names;
using RepoErrorKey = RepoError::CodingKeys;

namespace {
constexpr std::string_view key(RepoErrorKey k) { return fundix::stringValue(k); }

// Registers the type during static initialisation, under the same marker that encodeJson() writes.
const fundix::RegisterErrorType<RepoError> registered{std::string(RepoError::typeMarker)};

// Escapes quotes and backslashes so that a value cannot end its own quotes: a"b becomes "a\"b".
// Other characters, line breaks included, pass unchanged.
std::string inQuotes(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// An absent text gives a bare nil and the text nil gives "nil" in quotes, so the two stay
// distinct.
std::string render(const std::optional<std::string>& text) { return text ? inQuotes(*text) : "nil"; }
}  // namespace

// Lists the 20 names whose payload is mandatory, a number that code() depends on. Names that may
// carry a host, such as authError, are left out because they are also valid without one. A new
// name with a mandatory payload needs an entry here, a factory and a case in decodeJson(); without
// the entry the bare constructor would accept it.
bool hasValues(Name name) {
    switch (name) {
    case Name::repoNotFound:
    case Name::branchNotFound:
    case Name::commonParentNotFound:
    case Name::notCommit:
    case Name::noTree:
    case Name::fileNotFound:
    case Name::fileAlreadyExists:
    case Name::refNotFound:
    case Name::signatureFailed:
    case Name::timeout:
    case Name::error:
    case Name::errors:
    case Name::branchExists:
    case Name::destinationUnreachable:
    case Name::referenceNotFastForwardable:
    case Name::sidebandError:
    case Name::trailerError:
    case Name::unresolvedFileId:
    case Name::connectionHung:
    case Name::remoteRejected:
        return true;
    default:
        return false;
    }
}

void encodeJson(Encoder& e, Name name) { e.encode(fundix::stringValue(name)); }

Name decodeJson(const Decoder& d, fundix::Tag<Name>) { return detail::decodeCase<Name>(d, "Names"); }

// The error is first bridged to a PlatformError, so errors of different types share one form. The
// equality operators below compare this text, so a change of format can change which errors count
// as equal.
std::string renderError(const fundix::Error& error) {
    auto bridged = fundix::PlatformError::from(error);
    return "Error Domain=" + bridged.domain() + " Code=" + std::to_string(bridged.code()) +
           " UserInfo=" + bridged.userInfo().dump();
}

std::string renderErrors(const std::vector<fundix::Error>& errors) {
    std::string out = "[";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i > 0) out += ", ";
        out += renderError(errors[i]);
    }
    return out + "]";
}

bool operator==(const RepoError::Underlying& a, const RepoError::Underlying& b) {
    // Two absent errors are equal, and an absent one differs from a present one. Past this line
    // both hold a value, which the dereferences need.
    if (!a.error || !b.error) return !a.error && !b.error;
    return renderError(*a.error) == renderError(*b.error);
}

// Order and length count: [a, b] differs from [b, a] unless the two errors render alike.
bool operator==(const RepoError::Errors& a, const RepoError::Errors& b) {
    return renderErrors(a.errors) == renderErrors(b.errors);
}

// ---------------------------------------------------------------------------------------------------

RepoError::RepoError(Name name) : name_(name) {
    FUNDIX_ASSERT(!hasValues(name), "RepoError." + std::string(fundix::stringValue(name)) + " needs its values");
    // Where the assertion does not stop the program, the name must still not be paired with an
    // empty payload, so the error turns into invalidState.
    if (hasValues(name)) name_ = Name::invalidState;
}

RepoError RepoError::repoNotFound(std::string text) { return {Name::repoNotFound, Text{std::move(text)}}; }
RepoError RepoError::branchNotFound(std::string text) { return {Name::branchNotFound, Text{std::move(text)}}; }
RepoError RepoError::commonParentNotFound(std::string first, std::string second) {
    return {Name::commonParentNotFound, TwoTexts{std::move(first), std::move(second)}};
}
RepoError RepoError::notCommit(std::string found) { return {Name::notCommit, Text{std::move(found)}}; }
RepoError RepoError::noTree(std::string inCommit) { return {Name::noTree, Text{std::move(inCommit)}}; }
RepoError RepoError::fileNotFound(fundix::FilePath path, fundix::SHA revision) {
    return {Name::fileNotFound, PathRevision{std::move(path), std::move(revision)}};
}
RepoError RepoError::fileAlreadyExists(std::string path) { return {Name::fileAlreadyExists, Text{std::move(path)}}; }
RepoError RepoError::refNotFound(std::string ref, std::vector<std::string> names) {
    return {Name::refNotFound, RefNames{std::move(ref), std::move(names)}};
}
RepoError RepoError::signatureFailed(std::string name, std::string email, fundix::Date time) {
    return {Name::signatureFailed, Signature{std::move(name), std::move(email), time}};
}
RepoError RepoError::timeout(DisplayId id) { return {Name::timeout, std::move(id)}; }
RepoError RepoError::error(std::optional<fundix::Error> underlyingError) {
    return {Name::error, Underlying{std::move(underlyingError)}};
}
RepoError RepoError::errors(std::vector<fundix::Error> errors) { return {Name::errors, Errors{std::move(errors)}}; }
RepoError RepoError::branchExists(std::string name) { return {Name::branchExists, Text{std::move(name)}}; }
RepoError RepoError::destinationUnreachable(fundix::SHA revision) {
    return {Name::destinationUnreachable, std::move(revision)};
}
RepoError RepoError::referenceNotFastForwardable(std::optional<fundix::SHA> revision, std::optional<std::string> branch) {
    return {Name::referenceNotFastForwardable, NotFastForward{std::move(revision), std::move(branch)}};
}
RepoError RepoError::sidebandError(SidebandError error) { return {Name::sidebandError, std::move(error)}; }
RepoError RepoError::trailerError(std::string text) { return {Name::trailerError, Text{std::move(text)}}; }
RepoError RepoError::unresolvedFileId(fundix::FilePath path, fundix::SHA revision) {
    return {Name::unresolvedFileId, PathRevision{std::move(path), std::move(revision)}};
}
RepoError RepoError::connectionHung(std::string hostname, std::int64_t port) {
    return {Name::connectionHung, HostPort{std::move(hostname), port}};
}
RepoError RepoError::remoteRejected(fundix::SHA revision, std::string ref, std::optional<std::string> error) {
    return {Name::remoteRejected, Rejection{std::move(revision), std::move(ref), std::move(error)}};
}

// For these names a host is optional: hasValues() is false for them, so both RepoError(name) and
// atHost(name, host) are valid. atHost(), host() and decodeJson() rely on this list.
bool RepoError::mayNameHost(Name name) {
    return name == Name::authError || name == Name::invalidCredentials || name == Name::insufficientRights || name == Name::unableToAccess ||
           name == Name::invalidServerCertificate;
}

RepoError RepoError::atHost(Name name, std::string host) {
    // Another name loses the host here, and one that needs values also runs into the constructor's
    // assertion.
    if (!mayNameHost(name)) return RepoError(name);
    return {name, Text{std::move(host)}};
}

std::optional<std::string> RepoError::host() const {
    if (const auto* where = payloadAs<HostPort>()) return where->hostname;
    // Many names share the Text payload, so the name has to decide: for repoNotFound the same
    // payload type is no host and the result is empty.
    if (const auto* text = payloadAs<Text>(); text && mayNameHost(name_)) return text->text;
    return std::nullopt;
}

// Derives the code from the position of the name within its own group, in enumerator order. Names
// with mandatory values count from 0 and the others from 20: a valued name with two valued names
// before it gets 2, and a plain name with three plain names before it gets 23. Inserting or
// reordering names therefore shifts the codes of later ones in that group. Carrying a host does
// not affect the code.
std::int64_t RepoError::code() const {
    std::int64_t withValues = 0;
    std::int64_t without = 0;
    for (std::size_t i = 0; i < nameCount; ++i) {
        const auto n = static_cast<Name>(i);
        if (n == name_) break;
        (hasValues(n) ? withValues : without) += 1;
    }
    // The offset fits the 20 valued names, which take 0 to 19. With one more, the last of them
    // would get 20, the same as the first plain name.
    return hasValues(name_) ? withValues : 20 + without;
}

std::string RepoError::description() const {
    std::string out(fundix::stringValue(name_));
    auto args = std::visit(
        [](const auto& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<P, Text>) {
                return inQuotes(p.text);
            } else if constexpr (std::is_same_v<P, TwoTexts>) {
                return inQuotes(p.first) + ", " + inQuotes(p.second);
            } else if constexpr (std::is_same_v<P, PathRevision>) {
                return "path: " + inQuotes(p.path.rawValue) + ", revision: " + p.revision.rawValue;
            } else if constexpr (std::is_same_v<P, RefNames>) {
                std::string list;
                // Testing list for emptiness works even if the first name is empty, because a
                // quoted name has at least its two quotes.
                for (const auto& n : p.names) list += (list.empty() ? "" : ", ") + inQuotes(n);
                return inQuotes(p.ref) + ", names: [" + list + "]";
            } else if constexpr (std::is_same_v<P, Signature>) {
                return "name: " + inQuotes(p.name) + ", email: " + inQuotes(p.email) + ", time: " + fundix::iso8601(p.time);
            } else if constexpr (std::is_same_v<P, DisplayId>) {
                return inQuotes(p.rawValue());
            } else if constexpr (std::is_same_v<P, Underlying>) {
                return "underlyingError: " + (p.error ? renderError(*p.error) : std::string("nil"));
            } else if constexpr (std::is_same_v<P, Errors>) {
                return renderErrors(p.errors);
            } else if constexpr (std::is_same_v<P, fundix::SHA>) {
                return p.rawValue;
            } else if constexpr (std::is_same_v<P, NotFastForward>) {
                return "revision: " + (p.revision ? p.revision->rawValue : std::string("nil")) + ", branch: " + render(p.branch);
            } else if constexpr (std::is_same_v<P, SidebandError>) {
                return inQuotes(p.toString());
            } else if constexpr (std::is_same_v<P, HostPort>) {
                return "hostname: " + inQuotes(p.hostname) + ", port: " + std::to_string(p.port);
            } else {
                // This is the Rejection payload. A type added to the variant would land here too
                // and compile only if it had these three members, so give a new type its own
                // branch above.
                return "revision: " + p.revision.rawValue + ", ref: " + inQuotes(p.ref) + ", error: " + render(p.error);
            }
        },
        payload_);
    // A name without payload gets no parentheses, nor does a payload that renders to nothing, such
    // as an empty revision. An empty error list still renders as errors([]).
    return args.empty() ? out : out + "(" + args + ")";
}

// RepoError supplies its own JSON form; encodeAnyError() prefers such a form to the bridged
// PlatformError.
std::optional<fundix::Json> RepoError::json() const { return fundix::toJson(*this); }

// ---------------------------------------------------------------------------------------------------

void encodeJson(Encoder& e, const RepoError& error) {
    // An error wrapping a repository error is coded as the wrapped error itself.
    if (auto* u = error.payloadAs<RepoError::Underlying>(); u && u->error) {
        // The recursion peels off one wrapper at a time and returns before a marker is written, so
        // error(error(repoNotFound("a"))) becomes a single object for repoNotFound with arg1 "a".
        // Decoding cannot restore the wrappers.
        if (auto* inner = u->error->as<RepoError>()) return encodeJson(e, *inner);
    }
    fundix::RuntimeTypeCoder::encodeMarker(e, RepoError::typeMarker);
    e.encode(key(RepoErrorKey::name), error.name());
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, std::monostate>) {
            } else if constexpr (std::is_same_v<P, RepoError::Text>) {
                // This also writes an optional host: authError built by atHost() has a Text
                // payload, while plain authError writes no arg1.
                e.encode(key(RepoErrorKey::arg1), p.text);
            } else if constexpr (std::is_same_v<P, RepoError::TwoTexts>) {
                e.encode(key(RepoErrorKey::arg1), p.first);
                e.encode(key(RepoErrorKey::arg2), p.second);
            } else if constexpr (std::is_same_v<P, RepoError::PathRevision>) {
                e.encode(key(RepoErrorKey::arg1), p.path);
                e.encode(key(RepoErrorKey::arg2), p.revision);
            } else if constexpr (std::is_same_v<P, RepoError::RefNames>) {
                e.encode(key(RepoErrorKey::arg1), p.ref);
                e.encode(key(RepoErrorKey::arg2), p.names);
            } else if constexpr (std::is_same_v<P, RepoError::Signature>) {
                e.encode(key(RepoErrorKey::arg1), p.name);
                e.encode(key(RepoErrorKey::arg2), p.email);
                e.encode(key(RepoErrorKey::arg3), p.time);
            } else if constexpr (std::is_same_v<P, DisplayId>) {
                e.encode(key(RepoErrorKey::arg1), p);
            } else if constexpr (std::is_same_v<P, RepoError::Underlying>) {
                // With no underlying error the key is left out, which decodeJson() tells apart by
                // testing for arg1.
                if (p.error) {
                    auto nested = e.nested(key(RepoErrorKey::arg1));
                    // The concrete error type is lost here, since decodeJson() reads a
                    // PlatformError back.
                    encodeJson(nested, fundix::PlatformError::from(*p.error));
                }
            } else if constexpr (std::is_same_v<P, RepoError::Errors>) {
                // Wrapping the items in AnyCodable lets one list mix error types. decodeErrors()
                // expects to get a fundix::Error back for each item.
                std::vector<fundix::AnyCodable> values;
                values.reserve(p.errors.size());
                for (const auto& x : p.errors) values.emplace_back(x);
                auto nested = e.nested(key(RepoErrorKey::arg1));
                fundix::encodeLossy(nested, values);
            } else if constexpr (std::is_same_v<P, fundix::SHA>) {
                e.encode(key(RepoErrorKey::arg1), p);
            } else if constexpr (std::is_same_v<P, RepoError::NotFastForward>) {
                // The two values are optional independently of each other. Their positions are
                // fixed, so a missing revision does not move the branch to arg1.
                e.encodeNullable(key(RepoErrorKey::arg1), p.revision);
                e.encodeNullable(key(RepoErrorKey::arg2), p.branch);
            } else if constexpr (std::is_same_v<P, SidebandError>) {
                e.encode(key(RepoErrorKey::arg1), p);
            } else if constexpr (std::is_same_v<P, RepoError::HostPort>) {
                e.encode(key(RepoErrorKey::arg1), p.hostname);
                e.encode(key(RepoErrorKey::arg2), p.port);
            } else {
                e.encode(key(RepoErrorKey::arg1), p.revision);
                e.encode(key(RepoErrorKey::arg2), p.ref);
                e.encodeNullable(key(RepoErrorKey::arg3), p.error);
            }
        },
        error.payload());
}

namespace {
// Takes the list as a whole or not at all: one element that does not come out as a fundix::Error
// discards those already collected. Two errors followed by such an element give a list holding one
// PlatformError with code -1. An empty list gives errors with no items.
RepoError decodeErrors(const Decoder& d) {
    auto list = d.nested(key(RepoErrorKey::arg1));
    auto values = fundix::decodeUntypedList(list);
    std::vector<fundix::Error> errors;
    for (const auto& v : values) {
        // The pointer form of any_cast returns null for another type instead of throwing, which
        // lets the loop build the substitute.
        auto* error = std::any_cast<fundix::Error>(&v);
        if (!error) {
            // The substitute carries the received JSON twice, as a value under "array" and as text
            // for the description, so the content stays available to whoever reads the error.
            fundix::Json info = fundix::Json::object();
            info["array"] = list.decode<fundix::Json>();
            info[std::string(fundix::PlatformError::localizedDescriptionKey)] = list.json().dump();
            return RepoError::errors({fundix::PlatformError("DecodingError", -1, std::move(info))});
        }
        errors.push_back(*error);
    }
    return RepoError::errors(std::move(errors));
}
}  // namespace

// The name is read first because it decides how many arguments follow and of which types; the
// positions mirror encodeJson(). Each name accepted by hasValues() needs a case here, since the
// default branch ends in the constructor for names without values.
RepoError decodeJson(const Decoder& d, fundix::Tag<RepoError>) {
    d.requireObject();
    auto name = d.decode<Name>(key(RepoErrorKey::name));
    auto text = [&](RepoErrorKey k) { return d.decode<std::string>(key(k)); };
    switch (name) {
    case Name::repoNotFound:
        return RepoError::repoNotFound(text(RepoErrorKey::arg1));
    case Name::branchNotFound:
        return RepoError::branchNotFound(text(RepoErrorKey::arg1));
    case Name::fileAlreadyExists:
        return RepoError::fileAlreadyExists(text(RepoErrorKey::arg1));
    case Name::branchExists:
        return RepoError::branchExists(text(RepoErrorKey::arg1));
    case Name::trailerError:
        return RepoError::trailerError(text(RepoErrorKey::arg1));
    case Name::noTree:
        return RepoError::noTree(text(RepoErrorKey::arg1));
    case Name::notCommit:
        return RepoError::notCommit(text(RepoErrorKey::arg1));
    case Name::commonParentNotFound: {
        // C++ does not fix the order in which call arguments are evaluated. Reading arg1 into a
        // local first means that if both are bad, the failure comes from arg1. The cases below
        // with several arguments follow the same pattern.
        auto first = text(RepoErrorKey::arg1);
        return RepoError::commonParentNotFound(std::move(first), text(RepoErrorKey::arg2));
    }
    case Name::fileNotFound:
    case Name::unresolvedFileId: {
        auto path = d.decode<fundix::FilePath>(key(RepoErrorKey::arg1));
        auto revision = d.decode<fundix::SHA>(key(RepoErrorKey::arg2));
        return name == Name::fileNotFound ? RepoError::fileNotFound(std::move(path), std::move(revision))
                                          : RepoError::unresolvedFileId(std::move(path), std::move(revision));
    }
    case Name::refNotFound: {
        auto ref = text(RepoErrorKey::arg1);
        return RepoError::refNotFound(std::move(ref), d.decode<std::vector<std::string>>(key(RepoErrorKey::arg2)));
    }
    case Name::signatureFailed: {
        auto who = text(RepoErrorKey::arg1);
        auto email = text(RepoErrorKey::arg2);
        return RepoError::signatureFailed(std::move(who), std::move(email), d.decode<fundix::Date>(key(RepoErrorKey::arg3)));
    }
    case Name::timeout:
        return RepoError::timeout(d.decode<DisplayId>(key(RepoErrorKey::arg1)));
    case Name::sidebandError:
        return RepoError::sidebandError(d.decode<SidebandError>(key(RepoErrorKey::arg1)));
    case Name::connectionHung: {
        auto host = text(RepoErrorKey::arg1);
        return RepoError::connectionHung(std::move(host), d.decode<std::int64_t>(key(RepoErrorKey::arg2)));
    }
    case Name::destinationUnreachable:
        return RepoError::destinationUnreachable(d.decode<fundix::SHA>(key(RepoErrorKey::arg1)));
    case Name::referenceNotFastForwardable: {
        // Either argument may be missing here without failing the decoding.
        auto revision = d.decodeIfPresent<fundix::SHA>(key(RepoErrorKey::arg1));
        return RepoError::referenceNotFastForwardable(std::move(revision), d.decodeIfPresent<std::string>(key(RepoErrorKey::arg2)));
    }
    case Name::remoteRejected: {
        auto revision = d.decode<fundix::SHA>(key(RepoErrorKey::arg1));
        auto ref = text(RepoErrorKey::arg2);
        return RepoError::remoteRejected(std::move(revision), std::move(ref), d.decodeIfPresent<std::string>(key(RepoErrorKey::arg3)));
    }
    case Name::error:
        // Without "arg1" there is no underlying error; anything under it must read as an error object.
        if (!d.contains(key(RepoErrorKey::arg1))) return RepoError::error(std::nullopt);
        return RepoError::error(fundix::Error(d.decode<fundix::PlatformError>(key(RepoErrorKey::arg1))));
    case Name::errors:
        return decodeErrors(d);
    default:
        if (RepoError::mayNameHost(name)) {
            // A host is used if there is one, and its absence is no error, so authError decodes
            // with or without arg1.
            if (auto host = d.decodeIfPresent<std::string>(key(RepoErrorKey::arg1))) return RepoError::atHost(name, std::move(*host));
        }
        return RepoError(name);
    }
}

std::string PutFileError::description() const {
    switch (kind_) {
    case Kind::couldNotGetDirectoryContents:
        return "couldNotGetDirectoryContents";
    case Kind::oldSketchFormat:
        return "oldSketchFormat";
    case Kind::noItems:
        return "noItems";
    }
    // Reached when kind_ holds none of the values above; the text is then empty.
    return {};
}

}  // namespace tessel

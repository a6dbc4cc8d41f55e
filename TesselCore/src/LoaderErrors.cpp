// The errors of the preview and checkmark loaders: one case, `other`, wrapping any error.
#include <fundix/ReportableError.h>
#include <tesselmodel/Result.h>

#include "tesselcore/CheckmarksError.h"
#include "tesselcore/PreviewError.h"

namespace tesselcore {

namespace {

// Writes `{"name": "other", "error": ...}`, the form `decodeWrappedOther` reads back. The two must
// change together.
void encodeWrappedOther(fundix::Encoder& e, const fundix::Error& carried) {
    e.makeObject();
    e.encode("name", "other");
    fundix::Encoder error = e.nested("error");
    tessel::detail::encodeAnyError(error, carried);
}

// Checks the name before touching the carried error. `typeName` serves only the message, so that
// each error type reports under its own name.
fundix::Error decodeWrappedOther(const fundix::Decoder& d, std::string_view typeName) {
    auto name = d.decode<std::string>("name");
    // The failure is raised on the nested decoder, which ties it to the "name" key rather than to
    // the whole object.
    if (name != "other")
        d.nested("name").throwDataCorrupted("Cannot initialize " + std::string(typeName) + ".Name from an invalid String value");
    return d.decode<fundix::Error>("error");
}

// Compares the errors in their `PlatformError` form, so two errors of different types are equal if
// they convert to equal values.
bool sameWrapped(const fundix::Error& a, const fundix::Error& b) {
    return fundix::PlatformError::from(a) == fundix::PlatformError::from(b);
}

}  // namespace

// Puts the carried error's own description in parentheses: a description of "x" gives "other(x)".
std::string PreviewError::description() const { return "other(" + carried_.description() + ")"; }
std::optional<fundix::Json> PreviewError::json() const { return fundix::toJson(*this); }
bool operator==(const PreviewError& a, const PreviewError& b) { return sameWrapped(a.carried_, b.carried_); }
void encodeJson(fundix::Encoder& e, const PreviewError& error) { encodeWrappedOther(e, error.carried()); }
// The tag parameter selects this overload by type; its value is not used.
PreviewError decodeJson(const fundix::Decoder& d, fundix::Tag<PreviewError>) {
    return PreviewError::other(decodeWrappedOther(d, "PreviewError"));
}

std::string CheckmarksError::description() const { return "other(" + carried_.description() + ")"; }

// Adds nothing of its own: what can be reported is decided by the carried error.
std::optional<fundix::ReportableErrors> CheckmarksError::reportableErrors() const { return fundix::reportableErrors(carried_); }
std::optional<fundix::Json> CheckmarksError::json() const { return fundix::toJson(*this); }
bool operator==(const CheckmarksError& a, const CheckmarksError& b) { return sameWrapped(a.carried_, b.carried_); }
void encodeJson(fundix::Encoder& e, const CheckmarksError& error) { encodeWrappedOther(e, error.carried()); }
CheckmarksError decodeJson(const fundix::Decoder& d, fundix::Tag<CheckmarksError>) {
    return CheckmarksError::other(decodeWrappedOther(d, "CheckmarksError"));
}

}  // namespace tesselcore

// The errors of the preview and checkmark loaders: one case, `other`, wrapping any error.
#include <fundix/ReportableError.h>
#include <tesselmodel/Result.h>

#include "tesselcore/Loaders/CheckmarksError.h"
#include "tesselcore/Loaders/PreviewError.h"

namespace tesselcore {

namespace {

// Both errors have the one case `other` and the same keys; `E` gives its own.
template <class E>
void encodeWrappedOther(fundix::Encoder& e, const fundix::Error& carried) {
    using Key = typename E::CodingKeys;
    // The encoder is made an object first, so that the name and the error become its two keys. Key
    // and case texts come from the enums of `E`, which the decoder uses as well, so both
    // directions stay in step.
    e.makeObject();
    e.encode(fundix::stringValue(Key::name), fundix::stringValue(E::Name::other));
    fundix::Encoder error = e.nested(fundix::stringValue(Key::error));
    tessel::detail::encodeAnyError(error, carried);
}

// Reads the name first and the carried error only if the name is a case of `E::Name`. The case
// found is not kept, because `other` is the only one; a second case would need a choice here.
template <class E>
fundix::Error decodeWrappedOther(const fundix::Decoder& d, std::string_view typeName) {
    using Key = typename E::CodingKeys;
    // Kept as a decoder of its own so that an invalid name is reported at the name key and not at
    // the enclosing object.
    fundix::Decoder nameDecoder = d.nested(fundix::stringValue(Key::name));
    if (!fundix::caseOfText<typename E::Name>(nameDecoder.decode<std::string>()))
        nameDecoder.throwDataCorrupted("Cannot initialize " + std::string(typeName) + ".Name from an invalid String value");
    return d.decode<fundix::Error>(fundix::stringValue(Key::error));
}

// Equality is decided on the `PlatformError` form, so whatever that conversion does not carry over
// plays no part in it.
bool sameWrapped(const fundix::Error& a, const fundix::Error& b) {
    return fundix::PlatformError::from(a) == fundix::PlatformError::from(b);
}

}  // namespace

// Wraps the carried description, so a carried "timeout" reads "other(timeout)".
std::string PreviewError::description() const { return "other(" + carried_.description() + ")"; }
std::optional<fundix::Json> PreviewError::json() const { return fundix::toJson(*this); }
bool operator==(const PreviewError& a, const PreviewError& b) { return sameWrapped(a.carried_, b.carried_); }
// The template argument has to be given explicitly, since `E` does not occur in the parameters and
// cannot be deduced.
void encodeJson(fundix::Encoder& e, const PreviewError& error) { encodeWrappedOther<PreviewError>(e, error.carried()); }
// The type name is passed as text beside the template argument, because it is needed in the error
// message.
PreviewError decodeJson(const fundix::Decoder& d, fundix::Tag<PreviewError>) {
    return PreviewError::other(decodeWrappedOther<PreviewError>(d, "PreviewError"));
}

std::string CheckmarksError::description() const { return "other(" + carried_.description() + ")"; }

// Hands the question to the carried error, so wrapping an error does not change what is reported
// for it.
std::optional<fundix::ReportableErrors> CheckmarksError::reportableErrors() const { return fundix::reportableErrors(carried_); }
std::optional<fundix::Json> CheckmarksError::json() const { return fundix::toJson(*this); }
bool operator==(const CheckmarksError& a, const CheckmarksError& b) { return sameWrapped(a.carried_, b.carried_); }
void encodeJson(fundix::Encoder& e, const CheckmarksError& error) { encodeWrappedOther<CheckmarksError>(e, error.carried()); }
// The unnamed tag only picks the overload for this type.
CheckmarksError decodeJson(const fundix::Decoder& d, fundix::Tag<CheckmarksError>) {
    return CheckmarksError::other(decodeWrappedOther<CheckmarksError>(d, "CheckmarksError"));
}

}  // namespace tesselcore

#pragma once
// The failure of a checkmark resolution: any error, wrapped as `other`.
//
// JSON: {"name": "other", "error": …}, the wrapped error in its own form when it has one (and writing
// it succeeds), else as the platform error object. Reading gives the registered error type of the
// written form, else the platform error object; the concrete type of an unregistered error is lost.

#include <string>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Error.h>

namespace tesselcore {

class CheckmarksError final : public fundix::ErrorImpl<CheckmarksError>, public fundix::ReportRepresentableError {
public:
    enum class Name { other };
    friend constexpr auto caseTexts(Name) { return fundix::texts("other"); }
    enum class CodingKeys { name, error };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("name", "error"); }

    static CheckmarksError other(fundix::Error error) { return CheckmarksError(std::move(error)); }

    Name name() const { return Name::other; }
    const fundix::Error& carried() const { return carried_; }

    std::string description() const override;
    std::string domain() const override { return "TesselCore.CheckmarksError"; }
    std::optional<fundix::Json> json() const override;
    // The list of the wrapped error.
    std::optional<fundix::ReportableErrors> reportableErrors() const override;

    // The platform error objects of the wrapped errors are equal.
    friend bool operator==(const CheckmarksError& a, const CheckmarksError& b);

private:
    explicit CheckmarksError(fundix::Error error) : carried_(std::move(error)) {}
    fundix::Error carried_;
};

void encodeJson(fundix::Encoder& e, const CheckmarksError& error);
CheckmarksError decodeJson(const fundix::Decoder& d, fundix::Tag<CheckmarksError>);

}  // namespace tesselcore

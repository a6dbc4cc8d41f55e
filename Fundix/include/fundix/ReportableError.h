#pragma once
// Errors that carry material for an error report. A failure worth reporting (a failed run of the
// document tool) usually reaches the user wrapped in other errors, which answer it through
// `ReportRepresentableError` (`fundix/Error.h`); each wrapper answers from the one error it wraps,
// through any number of levels. Every error type declares for itself whether it takes part: a type
// that is neither interface carries nothing reportable.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundix/Error.h"

namespace fundix {

class URL;

// An error that is itself reportable, with the material of a report. Implemented by errors of the
// family (`ErrorBase`); its list is the error itself.
class ReportableError : public ReportRepresentableError {
public:
    virtual const std::string& message() const = 0;
    virtual const URL& url() const = 0;
    virtual const std::vector<std::string>& fileNames() const = 0;

    std::optional<ReportableErrors> reportableErrors() const override {
        const auto* error = dynamic_cast<const ErrorBase*>(this);
        if (!error) return std::nullopt;
        return ReportableErrors{std::dynamic_pointer_cast<const ReportableError>(error->clone())};
    }
};

// The list of a wrapped error: what it answers when its type is report-representable, else none.
inline std::optional<ReportableErrors> reportableErrors(const Error& error) {
    const auto* representable = dynamic_cast<const ReportRepresentableError*>(&error.base());
    return representable ? representable->reportableErrors() : std::nullopt;
}

}  // namespace fundix

#pragma once
// The failure of a record's decoding when the stored form is that of an older model, which the
// current one cannot read: the caller decides whether to migrate, start afresh or report it.

#include <string>

#include "fundix/Error.h"

namespace fundix {

class MigrationError final : public ErrorImpl<MigrationError> {
public:
    // `model`: the record type; `detail`: what marks the stored form as outdated.
    MigrationError(std::string model, std::string detail) : model_(std::move(model)), detail_(std::move(detail)) {}

    const std::string& model() const { return model_; }
    const std::string& detail() const { return detail_; }

    std::string description() const override;
    std::string domain() const override { return "Fundix.MigrationError"; }
    friend bool operator==(const MigrationError&, const MigrationError&) = default;

private:
    std::string model_;
    std::string detail_;
};

}  // namespace fundix

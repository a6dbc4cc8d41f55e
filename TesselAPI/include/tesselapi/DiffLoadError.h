#pragma once
// Why a diff could not be read: its job has not finished (ask again later), or it ended without a
// usable diff (give up).

#include <cstdint>
#include <functional>
#include <string>

#include <fundix/Error.h>

namespace tesselapi {

class DiffLoadError final : public fundix::ErrorImpl<DiffLoadError> {
public:
    enum class Kind { notReady, failedToGenerate };

    static DiffLoadError notReady() { return DiffLoadError(Kind::notReady); }
    static DiffLoadError failedToGenerate() { return DiffLoadError(Kind::failedToGenerate); }

    Kind kind() const { return kind_; }
    std::string description() const override {
        return kind_ == Kind::notReady ? "The diff is not ready yet" : "The diff could not be generated";
    }
    std::string domain() const override { return "TesselAPI.DiffLoadError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const DiffLoadError&, const DiffLoadError&) = default;

private:
    explicit DiffLoadError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

}  // namespace tesselapi

template <>
struct std::hash<tesselapi::DiffLoadError> {
    std::size_t operator()(const tesselapi::DiffLoadError& e) const { return static_cast<std::size_t>(e.kind()); }
};

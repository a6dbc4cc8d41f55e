#pragma once
// The move of one file from one path to another. Paths compare by canonical equivalence.

#include <cstddef>

#include <fundix/Coding.h>
#include <fundix/FilePath.h>

namespace tessel {

class Rename {
public:
    // Reports two equal paths to the assertion hook and still builds the rename.
    Rename(fundix::FilePath from, fundix::FilePath to);

    const fundix::FilePath& from() const { return from_; }
    const fundix::FilePath& to() const { return to_; }

    friend bool operator==(const Rename&, const Rename&) = default;
    // Only for deterministic containers.
    friend std::strong_ordering operator<=>(const Rename&, const Rename&) = default;

private:
    struct Unchecked {};
    Rename(Unchecked, fundix::FilePath from, fundix::FilePath to) : from_(std::move(from)), to_(std::move(to)) {}
    friend Rename decodeJson(const fundix::Decoder&, fundix::Tag<Rename>);

    fundix::FilePath from_;
    fundix::FilePath to_;
};

void encodeJson(fundix::Encoder& e, const Rename& rename);
// Builds the rename as read, without the constructor's check.
Rename decodeJson(const fundix::Decoder& d, fundix::Tag<Rename>);

}  // namespace tessel

template <>
struct std::hash<tessel::Rename> {
    std::size_t operator()(const tessel::Rename& r) const;
};

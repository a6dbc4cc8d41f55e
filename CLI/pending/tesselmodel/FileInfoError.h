#pragma once
// Why a document's format information could not be had.

#include <string>

#include <fundix/Error.h>

namespace tessel {

class FileInfoError final : public fundix::ErrorImpl<FileInfoError> {
public:
    enum class Kind { oldSketchFormat, versionMismatch, duplicatedLayers, broken, fileContentNotReadable, other };
    explicit FileInfoError(Kind kind) : kind_(kind) {}
    static FileInfoError duplicatedLayers() { return FileInfoError(Kind::duplicatedLayers); }
    static FileInfoError broken() { return FileInfoError(Kind::broken); }
    static FileInfoError fileContentNotReadable() { return FileInfoError(Kind::fileContentNotReadable); }
    Kind kind() const { return kind_; }
    std::string rawValue() const;
    std::string description() const override { return "FileInfoError." + rawValue(); }
    friend bool operator==(const FileInfoError&, const FileInfoError&) = default;

private:
    Kind kind_;
};

}  // namespace tessel

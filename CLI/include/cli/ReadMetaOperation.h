#pragma once
// Reads a document's format information with the document diff tool's "meta" command.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Replicatable.h>
#include <tesselmodel/FileInfo.h>

#include "cli/CLIContext.h"
#include "cli/RunTaskOperation.h"

namespace cli {

struct FileMetaDetails {
    std::optional<bool> isBroken;
    std::optional<bool> notSketchFile;
    std::optional<std::map<std::string, std::vector<std::map<std::string, std::string>>>> duplicates;
    friend bool operator==(const FileMetaDetails&, const FileMetaDetails&) = default;
};

// What the tool prints for "meta".
struct FileMeta {
    std::optional<tessel::FileInfo> meta;
    std::optional<FileMetaDetails> details;
    friend bool operator==(const FileMeta&, const FileMeta&) = default;
};

void encodeJson(fundix::Encoder& e, const FileMetaDetails& details);
FileMetaDetails decodeJson(const fundix::Decoder& d, fundix::Tag<FileMetaDetails>);
void encodeJson(fundix::Encoder& e, const FileMeta& meta);
FileMeta decodeJson(const fundix::Decoder& d, fundix::Tag<FileMeta>);

class ReadMetaOperation final : public RunTaskOperationBase<tessel::FileInfo>, public fundix::Replicatable {
public:
    ReadMetaOperation(std::optional<fundix::URL> url, ContextPtr context);

    ContextPtr context;
    std::optional<fundix::URL> url;

    std::vector<fundix::ConditionPtr> conditions() const override;
    // The document's format, or the `FileInfoError` of what the tool found wrong with it.
    tessel::FileInfo processOutput(Bytes output) override;
    fundix::OperationPtr replicateBase() const override;

protected:
    void execute() override;
};

}  // namespace cli

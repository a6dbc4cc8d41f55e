#pragma once
// The working folders and files of a two-way or three-way comparison or merge below one base folder.
// Nothing here touches the disk.

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include <fundix/URL.h>

namespace tessel {

// A name of a merge run: a free text as a path component (`str`) or extension (`ext`), or one of the
// named fields of `MergeDirectory`.
struct MergeDirectoryComponent {
    enum class Named {
        preview2way,
        preview3way,
        base2way,
        edited2way,
        remote2way,
        base3way,
        local3way,
        remote3way,
        preview,
        parts,
        archive,
        styles,
        sketchExt,
        pngExt,
        diffExt,
        doc3way,
        doc2way,
        empty,
        localDiff,
        remoteDiff,
        localRawDiff,
        remoteRawDiff,
    };
    struct Ext {
        std::string text;
    };
    struct Str {
        std::string text;
    };

    std::variant<Ext, Str, Named> value;

    MergeDirectoryComponent(Named named) : value(named) {}  // NOLINT: the named cases read as values
    static MergeDirectoryComponent ext(std::string text) { return MergeDirectoryComponent(Ext{std::move(text)}); }
    static MergeDirectoryComponent str(std::string text) { return MergeDirectoryComponent(Str{std::move(text)}); }

private:
    explicit MergeDirectoryComponent(Ext e) : value(std::move(e)) {}
    explicit MergeDirectoryComponent(Str s) : value(std::move(s)) {}
};

struct ProcessingDirectory {
    fundix::URL archiveURL;
    fundix::URL localDiffURL;
    fundix::URL partsURL;
    fundix::URL stylesURL;
    std::string fileName;
};

struct MergeDirectory {
    fundix::URL baseURL;
    std::string preview2wayFolder = "preview";
    std::string preview3wayFolder = "preview";
    std::string base2wayFolder = "base";
    std::string edited2wayFolder = "local";
    std::string remote2wayFolder = "remote";
    std::string base3wayFolder = "base";
    std::string local3wayFolder = "local";
    std::string remote3wayFolder = "remote";
    std::string previewFolder = "preview";
    std::string partsFolder = "parts";
    std::string archiveFolder = "archive";
    std::string stylesFolder = "styles";
    std::string sketchExt = "sketch";
    std::string pngExt = "png";
    std::string diffExt = "json";
    std::string doc3way = "doc3way";
    std::string doc2way = "doc2way";
    std::string empty = "empty";
    std::string localDiff = "local.diff";
    std::string remoteDiff = "remote.diff";
    std::string localRawDiff = "local.raw";
    std::string remoteRawDiff = "remote.raw";

    explicit MergeDirectory(fundix::URL baseURL) : baseURL(std::move(baseURL)) {}

    // The base URL extended by each component in turn: texts as path components, the three
    // extension names and `ext` as path extensions.
    fundix::URL build(const std::vector<MergeDirectoryComponent>& components) const;
    fundix::URL build(std::initializer_list<MergeDirectoryComponent> components) const {
        return build(std::vector<MergeDirectoryComponent>(components));
    }
    // The archive, empty diff file, parts and styles locations of one processing step under `component`.
    ProcessingDirectory processingDir(const MergeDirectoryComponent& component, std::string fileName) const;

    friend bool operator==(const MergeDirectory&, const MergeDirectory&) = default;
};

}  // namespace tessel

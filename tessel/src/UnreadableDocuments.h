#pragma once
// Documents the system passes over because it cannot take them: in a project folder, those the scans
// leave out (a name that is not UTF-8, that does not end in ".sketch" in lower case or is hidden, a
// document kept as a folder, a symbolic link) and those whose name is another's in another Unicode
// form; in the repository, a document kept as a single file instead of the folder of its parts.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fundix/SHA.h>

namespace tesselhost {

// A document of a project folder that no record takes, and why.
struct PassedOverDocument {
    enum class Why {
        notUTF8,         // its name: no record or commit can name it
        extensionCase,   // ".SKETCH", ".Sketch": only ".sketch" names a document
        hidden,          // its name begins with a dot
        folder,          // a folder named as a document (the repository's form of one)
        link,            // a symbolic link under a document's name
        otherUnicodeForm,  // the name of `kept` in another Unicode form (NFC and NFD): one document
    };
    std::string path;  // the bytes of its path relative to the folder
    Why why = Why::notUTF8;
    std::string kept;  // `otherUnicodeForm`: the path of the document that keeps the name
};

// The documents below `folder` that the scans leave out or that a record cannot keep, sorted by
// path, links never followed and hidden folders never entered. Of the documents whose paths are one
// in NFC, the one `recorded` says a record holds is kept (else the one spelt in NFC, else the first
// in byte order), and each other is listed.
std::vector<PassedOverDocument> passedOverDocuments(const std::filesystem::path& folder,
                                                    const std::function<bool(const std::string& path)>& recorded);

// The paths of the commit's tree, in the repository at `repository`, that name a document but hold a
// single file; none for an empty commit id. Throws when the repository or commit cannot be read.
std::vector<std::string> documentsInFileForm(const std::filesystem::path& repository, const fundix::SHA& commit);

// A path as a person reads it: the bytes that are not UTF-8 shown as \xNN.
std::string shownPath(const std::string& bytes);

// Where two texts that are one in NFC differ, as their code points: "U+0065 U+0301 where the other
// has U+00E9".
std::string unicodeFormDifference(const std::string& text, const std::string& other);

}  // namespace tesselhost

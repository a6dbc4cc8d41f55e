#include "tesselmodel/MergeDirectory.h"

namespace tessel {

namespace {

using Named = MergeDirectoryComponent::Named;

const std::string& fieldText(const MergeDirectory& dir, Named named) {
    switch (named) {
        case Named::preview2way: return dir.preview2wayFolder;
        case Named::preview3way: return dir.preview3wayFolder;
        case Named::base2way: return dir.base2wayFolder;
        case Named::edited2way: return dir.edited2wayFolder;
        case Named::remote2way: return dir.remote2wayFolder;
        case Named::base3way: return dir.base3wayFolder;
        case Named::local3way: return dir.local3wayFolder;
        case Named::remote3way: return dir.remote3wayFolder;
        case Named::preview: return dir.previewFolder;
        case Named::parts: return dir.partsFolder;
        case Named::archive: return dir.archiveFolder;
        case Named::styles: return dir.stylesFolder;
        case Named::sketchExt: return dir.sketchExt;
        case Named::pngExt: return dir.pngExt;
        case Named::diffExt: return dir.diffExt;
        case Named::doc3way: return dir.doc3way;
        case Named::doc2way: return dir.doc2way;
        case Named::empty: return dir.empty;
        case Named::localDiff: return dir.localDiff;
        case Named::remoteDiff: return dir.remoteDiff;
        case Named::localRawDiff: return dir.localRawDiff;
        case Named::remoteRawDiff: return dir.remoteRawDiff;
    }
    return dir.empty;
}

bool isExtension(Named named) { return named == Named::sketchExt || named == Named::pngExt || named == Named::diffExt; }

// Adds ".ext" to the last path component, keeping a folder URL's trailing "/".
fundix::URL appendingExtension(const fundix::URL& url, const std::string& ext) {
    std::string last = url.lastPathComponent();
    return url.deletingLastPathComponent().appendingPathComponent(last + "." + ext, url.hasDirectoryPath());
}

}  // namespace

fundix::URL MergeDirectory::build(const std::vector<MergeDirectoryComponent>& components) const {
    fundix::URL url = baseURL;
    for (const auto& component : components) {
        if (auto* ext = std::get_if<MergeDirectoryComponent::Ext>(&component.value))
            url = appendingExtension(url, ext->text);
        else if (auto* str = std::get_if<MergeDirectoryComponent::Str>(&component.value))
            url = url.appendingPathComponent(str->text);
        else {
            Named named = std::get<Named>(component.value);
            url = isExtension(named) ? appendingExtension(url, fieldText(*this, named))
                                     : url.appendingPathComponent(fieldText(*this, named));
        }
    }
    return url;
}

ProcessingDirectory MergeDirectory::processingDir(const MergeDirectoryComponent& component, std::string fileName) const {
    ProcessingDirectory dir{build({component, Named::archive}), build({component, Named::empty, Named::diffExt}),
                            build({component, Named::parts}), build({component, Named::styles}), std::move(fileName)};
    return dir;
}

}  // namespace tessel

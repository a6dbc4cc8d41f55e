// tessel-sample-document: writes and reads the small design documents of the tests, for scripts (the
// demo) that have no test code at hand.
//
//   tessel-sample-document write <file.sketch> [LAYER.PROPERTY=VALUE]...   the sample document, changed
//   tessel-sample-document show <file.sketch>                             each layer's id, name and properties
//   tessel-sample-document editor-bundle <folder>                         a stand-in editor's bundle (with its sketchtool)
#include <iostream>
#include <string>

#include <fixtures/Document.h>
#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <tesselmodel/BundleId.h>

namespace {

int usage() {
    std::cerr << "usage: tessel-sample-document write FILE [LAYER.PROPERTY=VALUE]... | show FILE | editor-bundle FOLDER\n";
    return 2;
}

void show(const fixtures::Layer& layer, int depth) {
    std::cout << std::string(static_cast<std::size_t>(depth) * 2, ' ') << layer.id << " \"" << layer.name << "\" " << layer.properties.dump() << '\n';
    for (const auto& child : layer.children) show(child, depth + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    const std::string file = argv[2];
    try {
        if (command == "show") {
            if (argc != 3) return usage();
            auto document = fixtures::readDocument(file);
            for (const auto& page : document.pages) show(page, 0);
            return 0;
        }
        if (command == "editor-bundle") {
            // The design editor's identifier, so the previews and migrations find its sketchtool.
            fixtures::BundleSpec bundle;
            bundle.bundleId = tessel::BundleId::sketch().rawValue;
            fixtures::makeFakeApplicationBundle(file, bundle);
            return 0;
        }
        if (command != "write") return usage();
        auto document = fixtures::sampleDocument();
        // Made by the design editor, whose sketchtool renders its previews.
        document.meta.app = tessel::BundleId::sketch().rawValue;
        for (int i = 3; i < argc; ++i) {
            const std::string change = argv[i];
            const auto dot = change.find('.');
            const auto equals = change.find('=');
            if (dot == std::string::npos || equals == std::string::npos || equals < dot) return usage();
            auto* layer = document.find(change.substr(0, dot));
            if (!layer) {
                std::cerr << "tessel-sample-document: no layer " << change.substr(0, dot) << '\n';
                return 1;
            }
            layer->properties[change.substr(dot + 1, equals - dot - 1)] = change.substr(equals + 1);
        }
        fixtures::writeDocument(document, file);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "tessel-sample-document: " << error.what() << '\n';
        return 1;
    }
}

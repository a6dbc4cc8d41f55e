/*
 * Checks the document fixtures by building a small design document in memory, writing it to disk
 * and reading it back or looking at the raw entries. The write path goes from the in-memory
 * document through named entries to an archive or a folder; the read path must rebuild an equal
 * document or throw an error whose kind tells why. The remaining tests need no disk: they edit the
 * layer tree, refuse a page id and inspect generated PNG bytes.
 */
#include <fstream>

#include <gtest/gtest.h>

#include <fixtures/DocumentFile.h>
#include <fixtures/Png.h>

#include "Support.h"

namespace fixtures_tests {

namespace {

using namespace fixtures;
using testingtests::ScratchFolder;
namespace fs = std::filesystem;

// Extends the sample with what a round trip could lose: a foreign symbol, an absent compatibility
// version and a preview image. It builds a new value on each call, so the document read back is
// compared with one that never went through the writer.
Document richDocument() {
    auto document = sampleDocument();
    document.shared["foreignSymbols"] = {symbol("F1", "Button", {layer("F1a", "Label", "text")})};
    document.meta.compatibilityVersion.reset();
    document.previewPng = solidPng(4, 3, 1, 2, 3);
    return document;
}

TEST(Fixtures, DocumentsReadBackInEveryForm) {
    ScratchFolder folder;
    struct Case {
        const char* name;
        WriteOptions options;
    };
    for (const auto& c : {Case{"deflated.sketch", {DocumentForm::archive, true, false}},
                          Case{"stored.sketch", {DocumentForm::archive, false, true}},
                          Case{"folder.sketch", {DocumentForm::folder, true, true}}}) {
        SCOPED_TRACE(c.name);
        writeDocument(richDocument(), folder / c.name, c.options);
        EXPECT_EQ(readDocument(folder / c.name), richDocument());
    }
    // True marks an entry kept uncompressed. Every entry of the stored archive must be so, while
    // one compressed entry is enough to show that the other option took effect.
    for (const auto& [entry, stored] : archiveStoredEntries(folder / "stored.sketch")) EXPECT_TRUE(stored) << entry;
    EXPECT_FALSE(archiveStoredEntries(folder / "deflated.sketch").at("document.json"));

    auto entries = readArchive(folder / "deflated.sketch");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : entries) names.push_back(name);
    // The whole list is compared, so an extra entry fails the test as surely as a lacking one.
    EXPECT_EQ(names, (std::vector<std::string>{"document.json", "meta.json", "pages/P1.json", "pages/P2.json",
                                                "previews/preview.png"}));
    auto meta = Json::parse(entries.at("meta.json"));
    EXPECT_EQ(meta["app"], "org.tessel.fake.designapp");
    EXPECT_FALSE(meta.contains("compatibilityVersion"));
    EXPECT_EQ(meta["pagesAndArtboards"]["P1"]["artboards"]["A1"]["name"], "Home");
}

TEST(Fixtures, UnreadableDocumentsSayWhy) {
    ScratchFolder folder;
    auto good = documentEntries(sampleDocument());
    auto withoutPage = good;
    // Only the page's own entry goes; document.json stays as it was generated. The archive is
    // therefore recognised as a document but counts as broken, unlike one that has no
    // document.json.
    withoutPage.erase("pages/P2.json");
    auto badJson = good;
    badJson["document.json"] = "{";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(folder / "text.sketch") << "just text";
    writeArchive(folder / "nodocument.sketch", {{"other.json", "{}"}});
    writeArchive(folder / "nopage.sketch", withoutPage);
    writeArchive(folder / "badjson.sketch", badJson);
    writeArchive(folder / "escape.sketch", {{"../outside.json", "{}"}, {"document.json", "{}"}});

    struct Case {
        const char* file;
        DocumentError::Kind kind;
    };
    for (const auto& c : {Case{"missing.sketch", DocumentError::Kind::unreadable},
                          Case{"text.sketch", DocumentError::Kind::notADocument},
                          Case{"nodocument.sketch", DocumentError::Kind::notADocument},
                          Case{"nopage.sketch", DocumentError::Kind::broken},
                          Case{"badjson.sketch", DocumentError::Kind::broken},
                          Case{"escape.sketch", DocumentError::Kind::notADocument}}) {
        SCOPED_TRACE(c.file);
        try {
            readDocument(folder / c.file);
            // This failure is not fatal, so the loop still tries the remaining files.
            ADD_FAILURE() << "read without error";
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
        }
    }
    // Extracting "../outside.json" inside the scratch folder would put the file in its parent, so
    // that is where the test looks.
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "outside.json"));
}

TEST(Fixtures, LayersAreFoundRemovedAndInsertedAnywhere) {
    auto document = sampleDocument();
    ASSERT_NE(document.find("L2"), nullptr);
    EXPECT_EQ(document.find("L2")->name, "Box");
    EXPECT_EQ(document.find("T1")->cls, "textStyle");

    EXPECT_TRUE(document.remove("L2"));
    EXPECT_FALSE(document.remove("L2"));
    EXPECT_EQ(document.find("L2"), nullptr);

    // Position 0 puts L9 before L1, and leaving the position out appends L10. With L2 already
    // removed, the order becomes L9, L1, L10.
    EXPECT_TRUE(document.insert("A1", layer("L9", "First", "text"), 0));
    EXPECT_TRUE(document.insert("A1", layer("L10", "Last", "text")));
    EXPECT_FALSE(document.insert("nowhere", layer("L11", "Lost")));
    std::vector<std::string> ids;
    for (const auto& child : document.find("A1")->children) ids.push_back(child.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"L9", "L1", "L10"}));
}

TEST(Fixtures, PageIdsThatWouldLeaveTheDocumentAreRefused) {
    Document document;
    // The id becomes part of an entry name, as P1 does in pages/P1.json, so "../P" would climb out
    // of the pages folder.
    document.pages = {page("../P", "Escaping")};
    EXPECT_THROW(documentEntries(document), std::invalid_argument);
}

TEST(Fixtures, PreviewImagesArePng) {
    // Width and height differ so that swapping them in the header would be noticed.
    auto png = solidPng(3, 2, 255, 0, 0);
    EXPECT_TRUE(looksLikePng(png));
    // IHDR width and height, big-endian, right after the signature and the chunk header.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\3\0\0\0\2", 8));
    EXPECT_FALSE(looksLikePng("GIF89a..."));
    EXPECT_THROW(solidPng(0, 1, 0, 0, 0), std::invalid_argument);
}

}  // namespace

}  // namespace fixtures_tests

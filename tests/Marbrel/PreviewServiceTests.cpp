// One revision's preview image through the stand-in sketchtool, kept in the disk cache under
// "<path>:<revision key>.png", with the exports counted; and the diff previews handed out unstarted.

#include <gtest/gtest.h>

#include <fixtures/Png.h>
#include <marbrel/DiffManager/DiffManagerError.h>
#include <marbrel/SketchPreviewService.h>

#include "PreviewSupport.h"

namespace preview_service_tests {

using namespace preview_support;
using marbrel::DiffManagerError;
using marbrel::SketchPreviewService;

bool isNotCached(const fundix::Error& error) {
    const auto* e = error.as<DiffManagerError>();
    return e && e->kind() == DiffManagerError::Kind::notCached;
}

// Serves one document file and its format for every revision, whatever its path.
class OneDocumentService final : public marbrel::DiffManagerProtocol {
public:
    OneDocumentService(URL file, tessel::FileInfo format) : file_(std::move(file)), format_(std::move(format)) {}
    fundix::ResultOperationPtr<URL> get(const tessel::ResolvedFileRevision&, const tessel::GitProjectInfo&) override {
        return fundix::ResultOperation<URL>::value(file_);
    }
    fundix::ResultOperationPtr<URL> get(const tessel::ResolvedFileRevision&, const tessel::GitProjectInfo&,
                                        const tessel::FileInfo&) override {
        return fundix::ResultOperation<URL>::value(file_);
    }
    fundix::ResultOperationPtr<tessel::FileInfo> info(const tessel::ResolvedFileRevision&, const tessel::GitProjectInfo&) override {
        return fundix::ResultOperation<tessel::FileInfo>::value(format_);
    }

private:
    URL file_;
    tessel::FileInfo format_;
};

}  // namespace preview_service_tests

TEST(PreviewService, ARevisionIsRenderedOnceThenServedFromTheDiskCache) {
    using namespace preview_service_tests;
    PreviewFixture f;
    auto document = designDocument();
    document.previewPng = fixtures::solidPng(4, 4, 10, 20, 30);
    auto revision = f.local("Doc.sketch", document);
    auto diffService = f.counting();
    auto service = f.service(diffService);

    auto first = service.preview(revision, f.info);
    EXPECT_FALSE(first->isStarted());
    EXPECT_FALSE(f.context->keptURL(SketchPreviewService::cacheName(revision)));
    auto image = run(first);
    ASSERT_TRUE(image.isSuccess()) << image.error()->description();
    EXPECT_EQ(fs::path(image.value()->path()).parent_path(), f.context->folderCache->folder());
    EXPECT_EQ(readFile(image.value()->path()), *document.previewPng);
    EXPECT_EQ(f.imageExports(), 1);

    // Again, and from a fresh service on the same disk cache (a restart): no tool run, no file fetched.
    int fetches = diffService->gets + diffService->infos;
    SketchPreviewService restarted(f.host(diffService), f.locator);
    for (const auto* again : {&service, &restarted}) {
        auto cached = run(again->preview(revision, f.info));
        ASSERT_TRUE(cached.isSuccess()) << cached.error()->description();
        EXPECT_EQ(*cached.value(), *image.value());
    }
    EXPECT_EQ(f.imageExports(), 1);
    EXPECT_EQ(diffService->gets + diffService->infos, fetches);

    // The document saved again is another revision of the same path: rendered and kept on its own.
    auto resaved = f.local("Doc.sketch", document);
    ASSERT_NE(SketchPreviewService::cacheName(resaved), SketchPreviewService::cacheName(revision));
    auto second = run(service.preview(resaved, f.info));
    ASSERT_TRUE(second.isSuccess()) << second.error()->description();
    EXPECT_NE(*second.value(), *image.value());
    EXPECT_EQ(f.imageExports(), 2);
    EXPECT_TRUE(fs::exists(image.value()->path()));
}

// A rendering works in folders of the host's, which it gives back once the image is kept or the run
// has failed, for a document file and for a document kept as a folder (packed into a file of a folder
// of its own first). Each rendering once left an empty folder there, two for a folder document.
TEST(PreviewService, ARenderingGivesItsWorkingFoldersBack) {
    using namespace preview_service_tests;
    for (bool asFolder : {false, true}) {
        for (bool failing : {false, true}) {
            SCOPED_TRACE(std::string(asFolder ? "a folder document" : "a document file") + (failing ? ", failed" : ""));
            PreviewFixture f;
            f.context->removesGivenBackFolders = true;
            if (failing) {
                fixtures::BundleSpec bundle;
                bundle.bundleId = tessel::BundleId::sketch().rawValue;
                bundle.switches = {{"ONLY", "export preview"}, {"FAIL_CODE", "1"}};
                fixtures::makeFakeApplicationBundle(f.folder / "apps" / "Design.app", bundle);
            }
            auto path = f.project / "Doc.sketch";
            fs::create_directories(f.project);
            fixtures::writeDocument(designDocument(), path,
                                    {.form = asFolder ? fixtures::DocumentForm::folder : fixtures::DocumentForm::archive});
            auto image = run(f.service(f.counting()).preview(f.localAt(path), f.info));
            EXPECT_EQ(image.isSuccess(), !failing) << (image.error() ? image.error()->description() : "");
            const auto work = f.folder / "host" / "work";
            auto left = [&] {
                std::string names;
                std::error_code ec;
                for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec))
                    names += it->path().filename().string() + "\n";
                return names;
            };
            EXPECT_TRUE(waitUntil([&] { return left().empty(); })) << left();
        }
    }
}

TEST(PreviewService, RequestsForOneRevisionAtOnceRenderItOnce) {
    using namespace preview_service_tests;
    PreviewFixture f;
    auto revision = f.local("Doc.sketch", designDocument());
    auto service = f.service(f.counting());
    auto one = service.preview(revision, f.info);
    auto other = service.preview(revision, f.info);
    one->enqueue();
    auto second = run(other);
    ASSERT_TRUE(one->waitUntilFinished(std::chrono::seconds(120)));
    ASSERT_TRUE(one->succeeded()) << one->error()->description();
    ASSERT_TRUE(second.isSuccess()) << second.error()->description();
    EXPECT_EQ(*second.value(), one->getResult());
    EXPECT_EQ(f.imageExports(), 1);
}

TEST(PreviewService, AnEmptyImageFailsAsNotCachedAndKeepsNothing) {
    using namespace preview_service_tests;
    PreviewFixture f;
    auto document = designDocument();
    document.previewPng = "";  // the sketchtool writes the document's own preview: an empty file
    auto revision = f.local("Doc.sketch", document);
    auto service = f.service(f.counting());
    auto result = run(service.preview(revision, f.info));
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(isNotCached(*result.error())) << result.error()->description();
    EXPECT_EQ(f.imageExports(), 1);
    EXPECT_FALSE(f.context->keptURL(SketchPreviewService::cacheName(revision)));
    for (const auto& name : filesUnder(f.context->folderCache->folder())) EXPECT_EQ(fs::path(name).extension(), ".info");
}

TEST(PreviewService, APathFromTheRepositoryNamesOneFileInsideTheCache) {
    using namespace preview_service_tests;
    PreviewFixture f;
    auto file = f.project / "Doc.sketch";
    fs::create_directories(f.project);
    fixtures::writeDocument(designDocument(), file);
    auto service = f.service(std::make_shared<OneDocumentService>(
        URL::fileURL(file.string()), tessel::FileInfo{tessel::BundleId::sketch(), 140, 99, "90.1", 9001}));
    auto at = [](std::string path) {
        return tessel::ResolvedFileRevision::remote(
            tessel::RepoFilePtr{fundix::FilePath(std::move(path)), fundix::SHA("0123456789012345678901234567890123456789")});
    };
    // Paths come from the repository: each, ":" and "../" included, is one file of its own in the cache.
    std::set<std::string> kept;
    for (const auto* path : {"../../outside:1/Doc.sketch", "a:b", "a", "../Doc.sketch"}) {
        SCOPED_TRACE(path);
        auto image = run(service.preview(at(path), f.info));
        ASSERT_TRUE(image.isSuccess()) << image.error()->description();
        EXPECT_EQ(fs::path(image.value()->path()).parent_path(), f.context->folderCache->folder());
        kept.insert(image.value()->path());
    }
    EXPECT_EQ(kept.size(), 4u);
    EXPECT_EQ(f.imageExports(), 4);
    EXPECT_TRUE(run(service.preview(at("a:b"), f.info)).isSuccess());
    EXPECT_EQ(f.imageExports(), 4);
}

TEST(PreviewService, DiffPreviewsAreHandedOutUnstarted) {
    using namespace preview_service_tests;
    PreviewFixture f;
    auto base = f.local("Base.sketch", designDocument());
    auto edited = f.local("Doc.sketch", designDocument(diff_computation_support::localEdit()));
    auto diff = run(f.manager(f.locator)->diff(base, edited, f.info));
    ASSERT_TRUE(diff.isSuccess()) << diff.error()->description();
    auto output = f.folder / "output";
    auto op = f.service(f.counting()).preview(*diff.value(), f.info, URL::fileURL(output.string(), true));
    EXPECT_FALSE(op->isStarted());
    EXPECT_FALSE(fs::exists(output));
    auto sections = run(op);
    ASSERT_TRUE(sections.isSuccess()) << sections.error()->description();
    EXPECT_FALSE(sections.value()->empty());
    EXPECT_TRUE(fs::exists(output / "a" / "previews"));
    EXPECT_TRUE(fs::exists(output / "b" / "previews"));
}

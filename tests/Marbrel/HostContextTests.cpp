// One host object supplies the context protocols: the diff manager takes it as its context, and the
// same object hands that manager out as the diff service.

#include <gtest/gtest.h>

#include <marbrel/DiffContext.h>
#include <marbrel/FileManagerContext.h>
#include <marbrel/PresenterContext.h>
#include <marbrel/StoreContext.h>
#include <marbrel/URLContext.h>

#include "MarbrelTestSupport.h"

namespace host_context_tests {

using namespace marbreltest;

// Joins five context protocols in one object and leaves the real work to a TestContext. The diff
// manager is built on that inner context and not on the host, so the host does not own itself
// through its manager.
class Host final : public marbrel::DiffContext, public marbrel::APIContext, public marbrel::FilterContext,
                   public marbrel::EnvironmentContext, public marbrel::PresenterContext {
public:
    explicit Host(const fs::path& root) : services(std::make_shared<TestContext>(root)) {}
    std::shared_ptr<marbrel::DiffManagerProtocol> diffManager() const override { return manager; }
    fundix::URL baseURL() const override { return *fundix::URL::parse("https://service.example/"); }
    std::shared_ptr<marbrel::StackPresenter> presenter() const override { return nullptr; }

    std::shared_ptr<TestContext> services;
    // Members are initialized in the order of their declaration, so `services` has to stay above
    // this line: the manager is built from it.
    std::shared_ptr<marbrel::DiffManager> manager = std::make_shared<marbrel::DiffManager>(services);
};

}  // namespace host_context_tests

TEST(HostContext, TheDiffServiceReachesCallersThroughTheDiffContext) {
    using namespace host_context_tests;
    testsupport::TempFolder folder{"host"};
    auto host = std::make_shared<Host>(folder.path());
    std::shared_ptr<marbrel::DiffContext> asDiff = host;
    std::shared_ptr<marbrel::URLContext> asURL = host;
    std::shared_ptr<marbrel::ContextProtocol> asBase = asDiff;  // one base, however many protocols
    // Reached through two different protocols, the base is the same subobject. The conversions
    // would not even compile if each protocol brought its own base.
    EXPECT_EQ(asBase.get(), static_cast<marbrel::ContextProtocol*>(asURL.get()));

    fs::create_directories(folder / "project");
    auto path = folder / "project" / "Plain.sketch";
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the file pointer is made from it.
    std::ofstream(path) << "not a document";
    auto ptr = fundix::LocalFilePtr::make(fundix::URL::fileURL(path.string()),
                                          fundix::URL::fileURL((folder / "project").string(), true),
                                          [](const fundix::Error&) {});
    tessel::GitProjectInfo project{"p1", "r1", "Design", tessel::VCSProvider::github};
    auto file = run(asDiff->diffManager()->get(tessel::ResolvedFileRevision::local(ptr), project));
    ASSERT_TRUE(file.isSuccess()) << file.error()->description();
    // A local file is handed back with its content as it was, even though that content is no
    // document.
    EXPECT_EQ(readFile(file.value()->path()), "not a document");
}

TEST(DiffManager, OperationIdentifiersAndCopyNamesComeFromRevisionKeys) {
    auto rev = [](const char* sha) {
        return tessel::ResolvedFileRevision::remote(tessel::RepoFilePtr{fundix::FilePath("A.sketch"), fundix::SHA(sha)});
    };
    auto a = rev("aaaaaaa1"), b = rev("bbbbbbb2"), c = rev("ccccccc3");
    const std::string ka = a.cacheKey().rawValue, kb = b.cacheKey().rawValue, kc = c.cacheKey().rawValue;
    using marbrel::DiffManager;
    // The prefix keeps a fast diff and a full diff of the same two revisions from sharing an
    // identifier.
    EXPECT_EQ(DiffManager::fastDiffIdentifier(a, b), "fastdiff-" + ka + "-" + kb);
    EXPECT_EQ(DiffManager::diffIdentifier(a, b), "diff-" + ka + "-" + kb);
    // The order of the arguments is kept in the identifier, so swapping two revisions gives
    // another one.
    EXPECT_EQ(DiffManager::conflictsIdentifier(a, b, c), "conflicts-" + ka + "-" + kb + "-" + kc);
    tessel::FileInfo target{tessel::BundleId::sketch(), 150, 150, "95.0", 1};
    // The copy is named after the source revision and the version it is migrated to, so copies for
    // two target versions do not collide.
    EXPECT_EQ(DiffManager::migratedCopyName(a, target), ka + ":v.150");
}

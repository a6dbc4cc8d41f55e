/*
 * Drives the file information reducer through a test store and a scripted service. A load request
 * enters a job in the running map and leaves an effect; running the effect starts an operation on
 * the given queue, and its outcome returns as a loaded or failed action that ends the entry. As
 * the effect does not run by itself, tests call send, runEffect, settle and receive in that order.
 * A newer request or a cancel action cancels the job, after which its operation reports nothing.
 */
#include <gtest/gtest.h>

#include <fundix/Archive.h>
#include <tesselcore/Loaders/LoaderReducers.h>

#include "../FileState/FileStateFixtures.h"
#include "LoaderFixtures.h"
#include "TestStore.h"

namespace file_info_reducer_tests {

using namespace tessel;
using namespace tesselcore;
using namespace filestate_fixtures;
using namespace loader_fixtures;
using fundix::Error;
using store::EffectDispatchMethod;

const FileId F("F");
const fundix::LocalFilePtr p = disk("a.sketch", 10);
// A second version of the same file name, used to tell the second request's result from the
// first's.
const fundix::LocalFilePtr p2 = disk("a.sketch", 12);

EffectDispatchMethod background() { return EffectDispatchMethod::defaultBackground(); }
// The expected model gets a fresh job, unequal to the reducer's, so the comparison covers which
// files are running and leaves job identity to explicit checks.
auto loading(const FileId& id) {
    return [id](FileInfoState& m) { m.running.insert_or_assign(id, LoaderJob::make()); };
}
auto idle(const FileId& id) {
    return [id](FileInfoState& m) { m.running.erase(id); };
}

struct Script {
    // The store comes last among the members because its initializer needs the other three. The
    // reducer reads the same world object that put changes, so records may be added after
    // construction.
    Script()
        : world(worldWithProject()),
          store(FileInfoState{},
                FileInfoReducer(service, queue).get([w = world](const FileInfoReducer::View&) { return std::shared_ptr<const TesselState>(w); })) {
        put("F");
    }
    // The record has only a file on disk and no repository files, which is enough to load its
    // information.
    void put(const std::string& id, const std::string& branch = "B") {
        world->files.insert_or_assign(FileId(id), record(id, onDisk(p), {}, {}, std::nullopt, branch));
    }
    // The entry must exist, as at() throws otherwise.
    LoaderJob job(const FileId& id) const { return store.state().running.at(id); }

    std::shared_ptr<ScriptedDiffManager> service = std::make_shared<ScriptedDiffManager>();
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("file-info-tests");
    std::shared_ptr<TesselState> world;
    testsupport::TestStore<FileInfoAction> store;
};

TEST(FileInfoReducer, ReadsTheLocalRevisionAndReportsItsInformation) {
    Script s;
    s.service->next<FileInfo>(info("100"));
    s.store.send(FileInfoAction::loadFileInfo{F, p}, loading(F));
    s.store.runEffect(background());
    ASSERT_TRUE(s.service->settle());
    auto calls = s.service->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].requirement, "info");
    // Must stop the test on failure, as the next check is about what this local revision points
    // to. The action holds a plain local file, which the reducer turns into a revision for the
    // service.
    ASSERT_TRUE(calls[0].revisions[0].localPtr()) << "always a local revision";
    EXPECT_TRUE(calls[0].revisions[0].matches(ResolvedFileRevision::local(p)));
    EXPECT_EQ(calls[0].operation->operationQueue(), s.queue);
    s.store.receive(FileInfoAction::fileInfoLoaded{F, p, info("100")}, idle(F));
}

// A second request for the file cancels the first, so the first can neither outlive its entry nor
// report after the second.
TEST(FileInfoReducer, ASecondRequestCancelsTheFirst) {
    Script s;
    s.store.send(FileInfoAction::loadFileInfo{F, p}, loading(F));
    auto first = s.job(F);
    // The entry for F stays while its job is replaced, so no model change is stated.
    s.store.send(FileInfoAction::loadFileInfo{F, p2});
    EXPECT_TRUE(first.isCancelled());
    s.store.runEffect(background());
    s.store.runEffect(background());
    // Only the second operation is released. The first needs no release, because its cancelled job
    // has already ended it, and settle can therefore succeed.
    s.service->operation<FileInfo>(1)->release(info("2"));
    ASSERT_TRUE(s.service->settle());
    s.store.receive(FileInfoAction::fileInfoLoaded{F, p2, info("2")}, idle(F));

    // A result of the first job reduced late ends nothing.
    s.store.send(FileInfoAction::loadFileInfo{F, p}, loading(F));
    s.store.skipEffects();
    FileInfoAction late = FileInfoAction::fileInfoLoaded{F, p2, info("2")};
    // The file id matches the running entry but the job does not, so the entry must stay. The
    // cancel below then still finds F to remove.
    late.job = first;
    s.store.send(late);
    s.store.send(FileInfoAction::cancelFileInfo{F}, idle(F));
}

TEST(FileInfoReducer, MissingRecordsStartNothing) {
    struct Case {
        const char* name;
        const char* file;
        const char* branch;
        std::size_t reports;
    };
    // Unlike the fast diff reducer, which reports a missing branch once, this one reports neither
    // case.
    const Case cases[] = {
        {"file without a record (removed since the request): quietly ignored", "nobody", "B", 0},
        {"branch missing: quietly ignored", "G", "X", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script s;
        // "nobody" is left without a record, while "G" gets one that points to the branch "X",
        // which the project lacks.
        if (std::string(c.file) != "nobody") s.put(c.file, c.branch);
        s.store.send(FileInfoAction::loadFileInfo{FileId(c.file), p});
        EXPECT_EQ(s.store.takeReports().size(), c.reports);
        EXPECT_TRUE(s.store.effects().empty());
    }
}

TEST(FileInfoReducer, CancelsStopJobs) {
    Script s;
    s.store.send(FileInfoAction::loadFileInfo{F, p}, loading(F));
    s.store.send(FileInfoAction::cancelFileInfo{F}, idle(F));
    // The effect outlives the cancel. It still asks the service, but the operation is bound to a
    // cancelled token and ends without a queued outcome.
    s.store.runEffect(background());
    ASSERT_TRUE(s.service->settle());
    EXPECT_TRUE(fundix::isCancellation(*s.service->calls().at(0).operation->error()));

    s.put("G");
    s.store.send(FileInfoAction::loadFileInfo{F, p}, loading(F));
    s.store.send(FileInfoAction::loadFileInfo{FileId("G"), p}, loading(FileId("G")));
    s.store.skipEffects();
    // The copy keeps the jobs within reach once cancelAll has cleared the map.
    auto jobs = s.store.state().running;
    s.store.send(FileInfoAction::cancelAll{}, [](FileInfoState& m) { m.running.clear(); });
    for (const auto& [id, job] : jobs) EXPECT_TRUE(job.isCancelled());
    // With nothing running, neither a second cancelAll nor a failure without a job changes the
    // model.
    s.store.send(FileInfoAction::cancelAll{});
    s.store.send(FileInfoAction::fileInfoLoadingFailed{F, p, FileInfoError::broken});
}

TEST(FileInfoReducer, FailuresAreClassified) {
    const Error unzip = fundix::UnzipError(fundix::UnzipError::Kind::unreadableArchive, "/p/a.sketch", "", "not a zip archive");
    struct Case {
        const char* name;
        Error raised;
        std::optional<FileInfoError> reported;
    };
    // A single file information error passes through unchanged and an unzip error becomes
    // fileContentNotReadable. Two errors become other even when both are broken, so equal errors
    // are not merged. Unlike DiffError::other, this value does not carry the raised error along.
    const Case cases[] = {
        {"one file-information error, kept", FileInfoError(FileInfoError::oldSketchFormat), FileInfoError::oldSketchFormat},
        {"an unzip error: unreadable", unzip, FileInfoError::fileContentNotReadable},
        {"two file-information errors", fundix::CombinedError({FileInfoError(FileInfoError::broken), FileInfoError(FileInfoError::broken)}),
         FileInfoError::other},
        {"a foreign error", fundix::GenericError("gone"), FileInfoError::other},
        {"the cancellation value", fundix::RunError::cancelled(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script s;
        s.service->next<FileInfo>(c.raised);
        s.store.send(FileInfoAction::loadFileInfo{F, p}, loading(F));
        s.store.runEffect(background());
        ASSERT_TRUE(s.service->settle());
        // The failure names the requested file p and ends the entry; a cancellation sends no
        // action, so that row receives none.
        if (c.reported) s.store.receive(FileInfoAction::fileInfoLoadingFailed{F, p, *c.reported}, idle(F));
    }
}

}  // namespace file_info_reducer_tests

/*
 * Checks how sketchtool copies are found, probed, cached and chosen, using fake application
 * bundles in a temporary folder instead of installed programs. Discovery looks for bundles below
 * that folder, starts the sketchtool of each one and stores its format data in a cache shared by
 * the whole process. The lookup by format version picks from that cache and falls back to
 * discovery. Each start leaves a line in a record file, so a test can tell a cached answer from a
 * new probe.
 */
#include <gtest/gtest.h>

#include <cli/SketchtoolOperations.h>
#include <cli/SketchtoolsCache.h>

#include "CLITestSupport.h"

namespace sketchtool_discovery_tests {

using namespace clitest;
using cli::GetSketchtoolsOperation;
using cli::GetSketchtoolWithFormatVersionOperation;
using cli::SketchLink;
using cli::SketchtoolsCache;
using tessel::BundleId;
using tessel::FileInfo;

namespace {

const BundleId fakeApp("org.tessel.fake.designapp");

// The build number 9001 has to agree with the default of the bundle fixture, because discovered
// records are compared with this one as a whole. The Release bundle leaves its build unset and is
// expected to match.
FileInfo format(std::int64_t version, std::optional<std::int64_t> compatibility, std::string appVersion = "90.1") {
    return FileInfo{fakeApp, version, compatibility, std::move(appVersion), 9001};
}

class SketchtoolDiscovery : public ::testing::Test {
protected:
    // The cache outlives a single test, so entries left over from another one would change the
    // number of probes. Clearing it again afterwards leaves nothing behind for other suites.
    void SetUp() override { SketchtoolsCache::shared().clear(); }
    void TearDown() override { SketchtoolsCache::shared().clear(); }

    fs::path bundle(const std::string& name, fixtures::BundleSpec bundleSpec) {
        auto folder = apps / (name + ".app");
        // Set on the function's own copy of the specification, and it replaces a RECORD switch
        // given by the caller. All bundles of a test write to the same file.
        bundleSpec.switches["RECORD"] = (apps / "record.jsonl").string();
        fixtures::makeFakeApplicationBundle(folder, bundleSpec);
        return folder;
    }
    // Each call makes a new operation, so whatever two of them have in common comes from the
    // shared cache. The locator searches the temporary folder alone, which keeps installed
    // applications out of the results.
    std::shared_ptr<GetSketchtoolsOperation> discovery(std::string lib = fixtures::graftwellLibrary().string()) {
        return std::make_shared<GetSketchtoolsOperation>(
            std::set<BundleId>{fakeApp}, std::move(lib),
            std::make_shared<tessel::FolderApplicationLocator>(std::vector<fs::path>{apps.path()}));
    }
    // How many times a sketchtool was started.
    int runs() const {
        auto text = readFile(apps / "record.jsonl");
        // Counts line ends, one for each start. The file is never reset within a test, so expected
        // numbers are running totals.
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    static void touch(const fs::path& folder) {
        // Moves the stored time forward by five seconds rather than writing into the folder, so
        // the change is visible even where file times are coarse.
        fs::last_write_time(folder, fs::last_write_time(folder) + std::chrono::seconds(5));
    }

    TempDir apps;
};

}  // namespace

TEST_F(SketchtoolDiscovery, ProbesEveryCopyOnceWhileItsFolderIsUnchanged) {
    auto release = bundle("Release", {.appVersion = "90.1", .formatVersion = 140, .compatibilityVersion = 99});
    // Differs from the release copy in its missing build and compatibility version and in where
    // the sketchtool lies. The result is still keyed by the Resources folder, as for the release
    // copy.
    auto beta = bundle("Beta", {.appVersion = "91.0", .build = std::nullopt, .formatVersion = 150,
                                .compatibilityVersion = std::nullopt, .placement = fixtures::SketchtoolPlacement::auxiliary});
    bundle("Empty", {.placement = fixtures::SketchtoolPlacement::none});

    auto first = discovery();
    runToEnd(first);
    auto infos = first->getResult();
    auto releaseKey = fundix::URL::fileURL((release / "Contents/Resources").string(), true);
    auto betaKey = fundix::URL::fileURL((beta / "Contents/Resources").string(), true);
    // Must hold before the lookups below, which throw for a missing key.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos.at(releaseKey), format(140, 99));
    EXPECT_EQ(infos.at(betaKey), (FileInfo{fakeApp, 150, std::nullopt, "91.0", std::nullopt}));
    EXPECT_EQ(runs(), 2);  // the copy without a sketchtool cannot be started

    auto again = discovery();
    runToEnd(again);
    EXPECT_EQ(again->getResult(), infos);
    // Still 2: the second discovery was answered from the cache.
    EXPECT_EQ(runs(), 2);

    // The time of the Resources folder decides whether a stored probe is still good. Only the
    // release copy is touched, so one more start brings the total from 2 to 3 while Beta stays
    // cached.
    touch(release / "Contents/Resources");
    auto afterChange = discovery();
    runToEnd(afterChange);
    EXPECT_EQ(afterChange->getResult().size(), 2u);
    EXPECT_EQ(runs(), 3);

    fs::remove_all(beta);
    auto afterRemoval = discovery();
    runToEnd(afterRemoval);
    // A stored result does not keep a removed bundle in the answer, and leaving it out needs no
    // new start.
    EXPECT_EQ(afterRemoval->getResult().count(betaKey), 0u);
    EXPECT_EQ(runs(), 3);
}

TEST_F(SketchtoolDiscovery, ProbesThatFailOrHangStoreNothing) {
    // Sleeps for a minute and ignores the request to stop, so the probe can end soon only by its
    // own time limit.
    bundle("Hanging", {.switches = {{"SLEEP_MS", "60000"}, {"IGNORE_SIGTERM", "1"}, {"ONLY", "version"}}});
    auto hanging = discovery();
    // Has to be set before the operation runs. A short limit keeps the test quick.
    hanging->probeTimeoutSeconds = 0.3;
    runToEnd(hanging);
    EXPECT_TRUE(hanging->getResult().empty());

    // Without its extension sketchtool prints its plain version text, which is no format record.
    SketchtoolsCache::shared().clear();
    // Removed so that the next discovery finds only the Plain bundle and does not wait for the
    // hanging one again.
    fs::remove_all(apps / "Hanging.app");
    bundle("Plain", {});
    auto plain = discovery("");
    runToEnd(plain);
    EXPECT_TRUE(plain->getResult().empty());
}

TEST_F(SketchtoolDiscovery, TheProbeKillsASketchtoolThatIgnoresTheRequest) {
    auto tool = fixtures::makeFakeApplicationBundle(apps / "Stuck.app", {.switches = {{"SLEEP_MS", "60000"},
                                                                                    {"IGNORE_SIGTERM", "1"},
                                                                                    {"STDERR", "alive"}}});
    // The probe's time runs on a clock the test advances once the stand-in ignores the request: a
    // loaded machine may take longer than the time-out to start it.
    auto clock = std::make_shared<fundix::ManualClock>();
    auto probe = std::make_shared<cli::SkToolMetadataOperation>(fundix::URL::fileURL(tool.string()),
                                                                fixtures::graftwellLibrary().string(), 0.3, clock);
    probe->terminationGracePeriod = std::chrono::milliseconds(100);
    // The fake tool must be up and ignoring the request before time moves on. Stopped earlier, it
    // could die of the request itself, and the exit code would not be SIGKILL.
    startAndWaitForLife(probe, std::make_shared<RecordingLogger>());
    // Waits until the time-out is registered with the clock. Time advanced before that would not
    // count towards it.
    ASSERT_TRUE(waitUntil([&] { return clock->pendingCount() > 0; }));
    // The limit is 0.3 seconds, that is 300 ms. At 299 the probe must still run, and the next
    // single millisecond reaches the limit.
    clock->advance(std::chrono::milliseconds(299));
    EXPECT_TRUE(probe->isRunning());
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(finishes(probe));
    auto* shell = probe->error()->as<cli::ShellError>();
    ASSERT_TRUE(shell) << probe->error()->description();
    // The exit code carries the signal number, which shows that the kill ended the process and not
    // the earlier request.
    EXPECT_EQ(shell->exitCode, SIGKILL);
    EXPECT_TRUE(processGone(*probe->processIdentifier()));
}

TEST_F(SketchtoolDiscovery, ChoosesTheFittingSketchtool) {
    auto& cache = SketchtoolsCache::shared();
    // Creates just enough of a bundle for a link to be made, then stores the format data under it.
    // No sketchtool is started here; the choice reads its data from the cache.
    auto link = [&](const std::string& name, const FileInfo& info) {
        fs::create_directories(apps / name / "Contents/Resources");
        auto found = *cli::sketchLink(fundix::URL::fileURL((apps / name).string(), true));
        cache.store(info, found);
        return found;
    };
    auto l140a = link("A", format(140, 99, "90.0"));
    auto l140b = link("B", format(140, 99, "90.1"));
    auto l120 = link("C", format(120, 99));
    auto l135 = link("D", format(135, 99));
    auto l160 = link("E", format(160, 150));
    auto l170 = link("F", format(170, 160));
    auto l90 = link("G", format(90, 90));
    auto all = std::vector<SketchLink>{l140a, l140b, l120, l135, l160, l170, l90};

    struct Case {
        const char* name;
        FileInfo target;
        std::vector<SketchLink> candidates;
        std::optional<SketchLink> expected;
    };
    // With an equal format the app version decides, then the order of the candidates. With equal
    // compatibility and target 138, 135 beats 120 and also 140, which is numerically closer but
    // newer than the target; 140 stays when only 120 competes with it. For target 110 both
    // candidates are newer, and 120 is the closer one. For target 100 with compatibility 95,
    // format 90 is too old and 160 is older than 170. No candidate reaches 200.
    const Case cases[] = {
        {"same version and app version", format(140, 99, "90.1"), all, l140b},
        {"same version, first when no app version matches", format(140, 99, "80"), all, l140a},
        {"same compatibility, nearer the target than the first", format(138, 99), {l120, l135, l140a}, l135},
        {"same compatibility, the first stays when none is nearer", format(138, 99), {l140a, l120}, l140a},
        {"same compatibility, closest above when nothing below", format(110, 99), {l140a, l120}, l120},
        {"oldest newer format", format(100, 95), {l170, l160, l90}, l160},
        {"nothing fits", format(200, 200), all, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The operation is never run; its choice is called directly. The second record differs
        // from the target so that the error check below can tell the two apart.
        GetSketchtoolWithFormatVersionOperation op({fakeApp}, c.target, format(1, std::nullopt), "");
        if (c.expected) {
            EXPECT_EQ(op.chooseSketchtool(c.candidates).first, *c.expected);
        } else {
            try {
                op.chooseSketchtool(c.candidates);
                ADD_FAILURE() << "chose a sketchtool";
            } catch (const cli::SketchToolNotFound& e) {
                EXPECT_EQ(e, cli::SketchToolNotFound(format(1, std::nullopt), c.target));
            }
        }
    }
}

TEST_F(SketchtoolDiscovery, LookupUsesTheCacheOrDiscovers) {
    auto release = bundle("Release", {.appVersion = "90.1", .formatVersion = 140, .compatibilityVersion = 99});
    auto locator = std::make_shared<tessel::FolderApplicationLocator>(std::vector<fs::path>{apps.path()});
    // The target is passed for both records, since these lookups do not compare the contents of an
    // error.
    auto lookup = [&](FileInfo target) {
        auto op = std::make_shared<GetSketchtoolWithFormatVersionOperation>(
            std::set<BundleId>{fakeApp}, target, target, fixtures::graftwellLibrary().string(), locator);
        runToEnd(op);
        return op;
    };
    auto first = lookup(format(140, 99));
    ASSERT_TRUE(first->succeeded()) << first->error()->description();
    EXPECT_EQ(first->getResult().first.sketchURL.path(), release.string());
    EXPECT_EQ(first->getResult().second, format(140, 99));
    EXPECT_EQ(first->getResult().first.sketchtoolURL().path(),
              (release / "Contents/Resources/sketchtool/bin/sketchtool").string());
    // The cache was empty, so the lookup had to discover and started the one sketchtool. The next
    // lookup finds the result stored, and the count stays at 1.
    EXPECT_EQ(runs(), 1);

    EXPECT_TRUE(lookup(format(140, 99))->succeeded());
    EXPECT_EQ(runs(), 1);

    // Formats above 140 are not available here, so discovery cannot help either, and the operation
    // ends with an error.
    auto missing = lookup(format(300, 300));
    ASSERT_TRUE(missing->error());
    EXPECT_TRUE(missing->error()->is<cli::SketchToolNotFound>());
}

TEST_F(SketchtoolDiscovery, StaleLinksArePrunedAloneAndProbeResultsStay) {
    auto& cache = SketchtoolsCache::shared();
    std::vector<SketchLink> links;
    for (std::string name : {"A", "B", "C"}) {
        fs::create_directories(apps / name / "Contents/Resources");
        links.push_back(*cli::sketchLink(fundix::URL::fileURL((apps / name).string(), true)));
        cache.store(format(140, 99), links.back());
    }
    // Makes the link to B stale while A and C remain good.
    touch(apps / "B/Contents/Resources");
    // Links of one format come back with the latest stored first, so C stands before A. Asking for
    // them also removes B from the list.
    EXPECT_EQ(cache.links(format(140, 99)), (std::vector<SketchLink>{links[2], links[0]}));
    EXPECT_EQ(cache.allLinks(), (std::vector<SketchLink>{links[0], links[2]}));
    // A probe result is dropped only by the per-link check of a link that still has a version.
    EXPECT_FALSE(cache.isValid(links[1]));
    // B has already lost its version entry, so the check above reports it as invalid without
    // dropping its probe result.
    EXPECT_TRUE(cache.info(links[1].key()));
    EXPECT_TRUE(cache.isValid(links[0]));
    touch(apps / "A/Contents/Resources");
    // A is still listed under its version when it is checked, so this time the probe result goes
    // together with the link.
    EXPECT_FALSE(cache.isValid(links[0]));
    EXPECT_FALSE(cache.info(links[0].key()));
    EXPECT_EQ(cache.allLinks(), std::vector<SketchLink>{links[2]});
}

}  // namespace sketchtool_discovery_tests

/*
 * Checks how the manager shares one service per project, removes repository folders and cancels
 * the work tracked for a project. The removal tests look at the folders on disk and at the
 * services handed out afterwards. The cancellation test uses endlessWork, which ends early only
 * when it is cancelled, and waitFor, which polls for state that changes on other threads.
 */
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>

#include <fstream>
#include <thread>

#include <fundix/BlockResultOperation.h>
#include <gtest/gtest.h>

#include "RavelinFixture.h"
#include "RepoTestSupport.h"

namespace ravelin_manager_tests {

using namespace ravelin;
using repotest::ManagerFixture;
using repotest::projectInfo;
namespace fs = std::filesystem;

namespace {

// Work that runs until it is cancelled.
std::shared_ptr<fundix::BlockResultOperation<fundix::Unit>> endlessWork(std::atomic<bool>& started) {
    // The block has to ask its own operation whether it was cancelled, but that exists only after
    // make returns, so the cell is filled afterwards and before anyone runs it. The weak pointer
    // avoids a cycle in which the operation and its block keep each other alive.
    auto cell = std::make_shared<std::weak_ptr<fundix::ResultOperationBase>>();
    auto op = fundix::BlockResultOperation<fundix::Unit>::make("endless", [cell, &started] {
        started = true;
        // 6000 rounds of 10 ms bound the work to about a minute, so a cancellation that goes
        // missing fails the test instead of hanging it.
        for (int i = 0; i < 6000; ++i) {
            auto self = cell->lock();
            if (!self || self->isCancelled()) break;
            // Let go before sleeping, so that the block does not keep the operation alive in the
            // meantime.
            self.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fundix::Unit{};
    });
    *cell = op;
    return op;
}

// Polls every 10 ms and gives up with false after about a minute.
bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(RavelinManager, OneServicePerProjectWhileItIsHeld) {
    ManagerFixture f;
    auto first = f.manager->repo(projectInfo("p1", "r1", "Design"));
    // The project id alone decides: a different repository name still yields the existing service,
    // which keeps the name Design.
    auto again = f.manager->repo(projectInfo("p1", "r1", "Other"));
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->project.repo, "Design");
    EXPECT_NE(f.manager->repo(projectInfo("p2", "r2", "Design")), first);

    std::weak_ptr<RepoRequestService> gone = first;
    first.reset();
    again.reset();
    // Proves that the manager holds no owning reference; the next request for p1 therefore makes a
    // new service with the new name.
    ASSERT_TRUE(gone.expired());
    EXPECT_EQ(f.manager->repo(projectInfo("p1", "r1", "Other"))->project.repo, "Other");
}

TEST(RavelinManager, RemoveRepoDeletesTheFolderAndForgetsTheService) {
    ManagerFixture f;
    repotest::LogCapture logs;
    auto service = f.manager->repo(projectInfo("p1", "r1", "Design"));
    service->makeGetRepo()();
    fs::create_directories(f.home / "Keep");

    // Without a folder name the files stay, but the service is forgotten. The test still holds the
    // old one, so getting a different one afterwards cannot be the result of its expiry.
    auto result = repotest::runToEnd(f.manager->removeRepo("p1", std::nullopt));
    EXPECT_TRUE(result.isSuccess());
    EXPECT_TRUE(logs.logger().contains("Ravelin: Removing repo <nil>/p1"));
    EXPECT_TRUE(fs::exists(f.home / "Design"));
    EXPECT_NE(f.manager->repo(projectInfo("p1", "r1", "Design")), service);

    result = repotest::runToEnd(f.manager->removeRepo("p1", std::string("Design")));
    EXPECT_TRUE(result.isSuccess());
    EXPECT_FALSE(fs::exists(f.home / "Design"));
    EXPECT_TRUE(fs::exists(f.home / "Keep"));

    // A project with nothing to remove, and a folder that is already gone, still succeed.
    EXPECT_TRUE(repotest::runToEnd(f.manager->removeRepo("unknown", std::string("Missing"))).isSuccess());
}

TEST(RavelinManager, RemoveRepoRefusesNamesOutsideOneFolder) {
    // Names such as "..", "../repos" and "Design/.." lead to the home folder or its parent, and
    // "a/b" goes deeper than one level.
    for (const char* name : {"", ".", "..", "../repos", "Design/..", "a/b"}) {
        ManagerFixture f;
        fs::create_directories(f.home / "Design");
        // Lies next to the home folder and would vanish if a removal climbed out of it.
        std::ofstream(f.folder / "beside.txt") << "x";
        auto result = repotest::runToEnd(f.manager->removeRepo("p1", std::string(name)));
        ASSERT_FALSE(result.isSuccess()) << name;
        EXPECT_TRUE(result.error()->is<InvalidRepoNameError>()) << name;
        EXPECT_TRUE(fs::exists(f.home / "Design")) << name;
        EXPECT_TRUE(fs::exists(f.folder / "beside.txt")) << name;
    }
}

TEST(RavelinManager, TrackedWorkIsCancelledByRemovalAndByStopAll) {
    ManagerFixture f;
    EXPECT_NO_THROW(f.manager->stopAll());  // nothing tracked

    std::atomic<bool> started{false};
    auto fetch = endlessWork(started);
    f.manager->trackOperation(fetch, "p1");
    fetch->run();
    // Makes sure the cancellation meets work that is already running.
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    EXPECT_EQ(f.manager->trackedOperations("p1").size(), 1u);

    EXPECT_TRUE(repotest::runToEnd(f.manager->removeRepo("p1", std::nullopt)).isSuccess());
    ASSERT_TRUE(fetch->waitUntilFinished(std::chrono::seconds(60)));
    EXPECT_TRUE(fundix::isCancellation(*fetch->error()));
    // Polled, because the list may be cleared a little after the operation has finished.
    EXPECT_TRUE(waitFor([&] { return f.manager->trackedOperations("p1").empty(); }));

    std::atomic<bool> startedA{false}, startedB{false};
    auto a = endlessWork(startedA);
    auto b = endlessWork(startedB);
    f.manager->trackOperation(a, "p1");
    f.manager->trackOperation(b, "p2");
    a->run();
    b->run();
    ASSERT_TRUE(waitFor([&] { return startedA.load() && startedB.load(); }));
    // Has to reach the work of both projects, whereas the removal above was for one.
    f.manager->stopAll();
    ASSERT_TRUE(a->waitUntilFinished(std::chrono::seconds(60)));
    ASSERT_TRUE(b->waitUntilFinished(std::chrono::seconds(60)));
    EXPECT_TRUE(waitFor([&] { return f.manager->trackedOperations("p1").empty() && f.manager->trackedOperations("p2").empty(); }));
}

}  // namespace ravelin_manager_tests

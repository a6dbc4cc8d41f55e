// The `tessel` program on a disk that fills up: a full disk is a fault of the machine, not of the
// documents. Each document not written is named with why, in the designer's words, by every command
// that downloads; a document that could not be checked for want of room is checked again by the next
// run once there is room. The disks are small tmpfs file systems, which fill as a real disk does.

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fixtures/Document.h>
#include <fixtures/DocumentFile.h>
#include <tesselhost/HostFolders.h>
#include <tesselmodel/BundleId.h>

#include "ProgramSupport.h"

namespace program_disk_full_tests {

namespace fs = std::filesystem;
using program_support::logTail;
using program_support::ProgramRun;
using program_support::writeDocument;

// A tmpfs of `kilobytes` mounted at `at` for the scope of the object: a disk that fills. None when
// this machine lets the tests mount nothing.
class SmallDisk {
public:
    static std::unique_ptr<SmallDisk> mount(const fs::path& at, int kilobytes) {
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(kilobytes) + "k";
        if (::mount("tessel-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
        return std::unique_ptr<SmallDisk>(new SmallDisk(at));
    }
    ~SmallDisk() { ::umount2(path_.c_str(), MNT_DETACH); }
    // Room again: the disk grows to `kilobytes`.
    void grow(int kilobytes) const {
        const std::string options = "size=" + std::to_string(kilobytes) + "k";
        ASSERT_EQ(::mount("tessel-test", path_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()), 0) << std::strerror(errno);
    }
    // What is left, but for `leftKilobytes`, is taken by a file of the test's.
    void fill(std::uintmax_t leftKilobytes = 0) const {
        const auto left = fs::space(path_).available;
        std::ofstream out(path_ / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (std::uintmax_t written = 0; written + leftKilobytes * 1024 < left && out; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    void empty() const { fs::remove(path_ / "filler"); }
    const fs::path& path() const { return path_; }

private:
    explicit SmallDisk(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

#define SKIP_WITHOUT(disk) \
    if (!(disk)) GTEST_SKIP() << "needs to mount a small tmpfs (a disk that fills up), which this machine does not allow the tests"

// A document with an image of `size` bytes that no compression makes smaller.
void writeLargeDocument(const fs::path& path, const std::string& title, std::size_t size) {
    auto document = fixtures::sampleDocument();
    document.meta.app = tessel::BundleId::sketch().rawValue;
    document.find("L1")->properties["text"] = title;
    std::mt19937 bytes(static_cast<unsigned>(std::hash<std::string>{}(title)));
    std::string image(size, '\0');
    for (auto& byte : image) byte = static_cast<char>(bytes());
    document.otherEntries["images/photo.bin"] = image;
    fixtures::writeDocument(document, path);
}

bool says(const ProgramRun& run, const std::string& text) { return (run.out + run.err).find(text) != std::string::npos; }

class FullDisks : public program_support::TwoDesigners {
protected:
    std::string logs() const { return "\n--- Ben's log\n" + logTail(ben->home()); }

    // The documents of `names` that are not in `folder`.
    static std::vector<std::string> missing(const fs::path& folder, const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const auto& name : names)
            if (!fs::exists(folder / name)) out.push_back(name);
        return out;
    }

    // The run names each document of `notWritten`, the full device by the designer's folder, and
    // neither a staging path nor a bare "Input/output error".
    void expectNamed(const ProgramRun& run, const std::vector<std::string>& notWritten, const fs::path& folder) const {
        EXPECT_EQ(run.status, 1) << run.text() << logs();
        EXPECT_TRUE(says(run, "not written")) << run.text();
        for (const auto& name : notWritten) EXPECT_TRUE(says(run, name)) << name << "\n" << run.text();
        EXPECT_TRUE(says(run, "no space left on the device that holds " + folder.string())) << run.text();
        for (const auto* hidden : {".move-", ".tessel-placing-", "Input/output error", "/.cache/"}) EXPECT_FALSE(says(run, hidden)) << hidden << "\n" << run.text();
    }
};

// A teammate's documents do not fit into the folder: `add-project`, `fetch`, `watch` and
// `sync --download` each name every document not written, and fail; with room again they come down.
TEST_F(FullDisks, EveryDocumentNotWrittenIsNamedWithWhyByEachCommandThatDownloads) {
    auto disk = SmallDisk::mount(root / "full", 1024);
    SKIP_WITHOUT(disk);
    std::vector<std::string> names;
    for (int i = 1; i <= 6; ++i) {
        names.push_back("Big" + std::to_string(i) + ".sketch");
        writeLargeDocument(ann->folder() / names.back(), names.back(), 300 * 1024);
    }
    ann->ok({"sync", "demo", "--upload", "Six large documents"});
    ben->ok({"remove-project", "demo"});
    const auto folder = disk->path();

    const auto added = ben->tessel({"add-project", "demo", folder.string()});
    auto notWritten = missing(folder, names);
    ASSERT_FALSE(notWritten.empty()) << "the disk did not fill" << added.text();
    ASSERT_LT(notWritten.size(), names.size()) << added.text() << logs();
    EXPECT_TRUE(says(added, "Added Demo")) << added.text();
    expectNamed(added, notWritten, folder);

    for (const auto& command : {std::vector<std::string>{"fetch", "demo"}, std::vector<std::string>{"sync", "demo", "--download"}}) {
        SCOPED_TRACE(command.front());
        expectNamed(ben->tessel(command), missing(folder, names), folder);
    }

    ben->ok({"settings", "fetchInterval", "1"});
    {
        auto watch = ben->start({"watch"});
        EXPECT_TRUE(watch->waitForOutput([](const std::string&, const std::string& err) { return err.find("not written") != std::string::npos; }))
            << watch->err() << logs();
        // Told once, not at every fetch.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto stopped = watch->stop();
        std::size_t told = 0;
        for (auto at = stopped.err.find("not written"); at != std::string::npos; at = stopped.err.find("not written", at + 1)) ++told;
        EXPECT_EQ(told, 1u) << stopped.text();
        EXPECT_TRUE(says(stopped, "no space left on the device that holds " + folder.string())) << stopped.text();
    }

    disk->grow(16 * 1024);
    ben->ok({"sync", "demo", "--download"});
    EXPECT_TRUE(missing(folder, names).empty()) << logs();
}

// A document changed while the home is full cannot be checked, and says why; its upload is refused
// naming it. The next run, with room again, checks it and uploads it.
TEST_F(FullDisks, ADocumentNotCheckedForWantOfRoomIsCheckedAgainByTheNextRun) {
    writeDocument(ann->folder() / "Home.sketch", "Home");
    ann->ok({"sync", "demo", "--upload", "Home"});
    ben->ok({"fetch", "demo"});
    auto disk = SmallDisk::mount(tesselhost::HostFolders::underHome(ben->home()).cache, 4096);
    SKIP_WITHOUT(disk);
    disk->fill();
    writeLargeDocument(ben->folder() / "Home.sketch", "Home, by Ben", 512 * 1024);

    const auto status = ben->ok({"status", "demo"});
    EXPECT_TRUE(says(status, "cannot be checked                 Home.sketch")) << status.text() << logs();
    EXPECT_TRUE(says(status, "no space left on the device that holds " + ben->home().string())) << status.text();
    const auto refused = ben->tessel({"sync", "demo", "--upload", "Ben's home"});
    EXPECT_EQ(refused.status, 1) << refused.text();
    EXPECT_TRUE(says(refused, "Home.sketch (cannot be checked) cannot be uploaded: no space left on the device that holds " + ben->home().string()))
        << refused.text();

    disk.reset();
    const auto checked = ben->ok({"status", "demo"});
    EXPECT_TRUE(says(checked, "changed here                      Home.sketch  [localChanged]")) << checked.text() << logs();
    ben->ok({"sync", "demo", "--upload", "Ben's home"});
}

// A home that fills between a fetch and the download of what it brought: each document is named
// with the home as the device that has no room (the repository's restores, the program's packing),
// never git's command or a hidden working folder.
class FullHome : public FullDisks {
protected:
    void SetUp() override {
        home = SmallDisk::mount(root / "ben-home", 64 * 1024);
        SKIP_WITHOUT(home);
        FullDisks::SetUp();
    }
    void TearDown() override {
        ben.reset();
        home.reset();
    }
    std::unique_ptr<SmallDisk> home;
};

TEST_F(FullHome, ADownloadWithNoRoomInTheHomeNamesEachDocumentAndTheHome) {
    const std::vector<std::string> names{"A.sketch", "B.sketch", "C.sketch"};
    for (const auto& name : names) writeLargeDocument(ann->folder() / name, name, 300 * 1024);
    ann->ok({"sync", "demo", "--upload", "Three"});
    ben->ok({"fetch", "demo"});
    ASSERT_TRUE(missing(ben->folder(), names).empty()) << logs();
    for (const auto& name : names) writeLargeDocument(ann->folder() / name, name + ", again", 300 * 1024);
    ann->ok({"sync", "demo", "--upload", "Three, again"});
    ben->ok({"fetch", "demo"});

    home->fill(64);
    const auto download = ben->tessel({"sync", "demo", "--download"});
    expectNamed(download, names, ben->home());
    EXPECT_FALSE(says(download, "git")) << download.text();
    for (const auto& name : names) EXPECT_EQ(program_support::layerProperty(ben->folder() / name, "L1", "text"), name) << "kept as it was";

    home->empty();
    ben->ok({"sync", "demo", "--download"});
    for (const auto& name : names) EXPECT_EQ(program_support::layerProperty(ben->folder() / name, "L1", "text"), name + ", again") << logs();
}

}  // namespace program_disk_full_tests

// Encoding and decoding a shared state record of 10,000 files, 200 branches and 20 projects, beside
// nlohmann dumping and parsing the same bytes. The record's coding should stay within 2x of those.

#include <tesselmodel/TesselState.h>

#include <benchmark/benchmark.h>

namespace model_bench {

using namespace tessel;

// Twenty projects of ten branches with fifty files give the 10,000 files of the fixture. The maps
// of the state, the branches' sets of file ids and the projects' branch lists refer to the same
// ids, which the loops keep consistent by taking them from the objects just made.
TesselState makeState() {
    TesselState s;
    s.user = UserId("user-1");
    s.users.emplace(*s.user, makeUser(std::nullopt, Account{*s.user, "designer@example.com", "Designer", std::nullopt, {}},
                                      std::nullopt, true));
    for (int p = 0; p < 20; ++p) {
        ProjectId projectId(newIdentifierText());
        std::vector<fundix::Box<_Branch>> branches;
        for (int b = 0; b < 10; ++b) {
            // The first branch of a project is the `main` that `mainBranch` names below. The
            // head's forty characters run from `a` to `f` and then start over, so they stay
            // hexadecimal digits: branch 7 gets `b`.
            auto branch = makeBranch({.projectId = projectId,
                                      .name = b == 0 ? "main" : "feature/topic-" + std::to_string(b),
                                      .displayName = std::nullopt,
                                      .discussionId = std::nullopt,
                                      .remoteId = std::nullopt,
                                      .head = fundix::SHA(std::string(40, 'a' + b % 6)),
                                      .origin = Commit::make(fundix::SHA(std::string(40, 'c')), "Synchronised designs",
                                                             {fundix::SHA(std::string(40, 'd'))},
                                                             Author{*s.user, "Designer", "designer@example.com", std::nullopt},
                                                             fundix::Date(700000000))});
            for (int f = 0; f < 50; ++f) {
                // The screen number is unique over the whole state: project 19, branch 9, file 49
                // gives 9500 + 450 + 49 = 9999. The area repeats after seven files, so the paths
                // share folders.
                auto path = "Designs/Area " + std::to_string(f % 7) + "/Screen " + std::to_string(p * 500 + b * 50 + f) + ".sketch";
                RepoFilePtr head{fundix::FilePath(path), branch->head, fundix::Date(700000000 + f), std::nullopt};
                auto file = makeFile({.branchId = branch->id(),
                                      .local = fundix::LocalFileRef::pointer(fundix::LocalFilePtr{
                                          fundix::FilePath(path), 100000 + f, fundix::ModificationDate(1700000000 + f, 123),
                                          fundix::FileBookmark{1000 + f, 2049, "/home/designer/Projects/" + path, std::nullopt}}),
                                      .head = head,
                                      .origin = head,
                                      .shouldAutoGet = f % 2 == 0});
                // The id goes in before the branch is put into the state's map and the project's
                // list below, so that both receive the complete set of fifty.
                branch.mutate().fileIds.insert(file->id());
                s.files.emplace(file->id(), file);
            }
            s.branches.emplace(branch->id(), branch);
            branches.push_back(branch);
        }
        auto project = makeProject({.id = projectId, .remoteId = RemoteProjectId("remote-" + std::to_string(p)),
                                    .userId = *s.user, .branches = branches, .mainBranch = "main",
                                    .name = "Project " + std::to_string(p),
                                    .folderURL = fundix::URL::fileURL("/home/designer/Projects/p" + std::to_string(p), true),
                                    .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                    .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                    .repo = std::nullopt, .provider = VCSProvider::github, .createdAt = std::nullopt,
                                    .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                    .project = std::nullopt});
        // `front()` needs a branch in the list; the loop above has added ten, and the first is
        // `main`.
        project.mutate().branch = ActiveBranch::branch(branches.front()->id());
        s.projects.emplace(project->id(), project);
    }
    return s;
}

const TesselState& state() {
    // Built on the first call and then shared, so that the text, the encoding and the file counts
    // the benchmarks compare come from the same ids.
    static const TesselState s = makeState();
    return s;
}

// The fixture text comes from a tree, so the streamed encoding is checked against it.
const std::string& stateText() {
    // `dump()` without an indent writes compact text. The encoder is compared with it as a string,
    // so key order, spacing and number format have to agree, not just the values.
    static const std::string text = fundix::toJson(state()).dump();
    return text;
}

// Every fixture is built before its timed loop, and each pair checks that both sides handled the
// same bytes: the encoding is the raw dump's text, the decoding and the parse read all of it.

void BM_TesselStateEncode(benchmark::State& st) {
    const TesselState& s = state();
    const std::string& text = stateText();
    // Declared outside the loop so that the last iteration's text is still there to be checked
    // once timing has ended.
    std::string out;
    for (auto _ : st) {
        out = fundix::encodeToString(s);
        // Makes the result count as used; otherwise the compiler could drop work whose output
        // nobody reads.
        benchmark::DoNotOptimize(out.data());
    }
    if (out != text) st.SkipWithError("the encoding differs from the tree's dump");
    // Both directions and both libraries count the length of the same text, so the reported bytes
    // per second can be compared directly.
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TesselStateEncode)->Unit(benchmark::kMillisecond);

void BM_TesselStateNlohmannDump(benchmark::State& st) {
    const std::string& text = stateText();
    // Parsed ahead of the loop, which leaves the dump alone in the measured time.
    const fundix::Json j = fundix::Json::parse(text);
    std::string out;
    for (auto _ : st) {
        out = j.dump();
        benchmark::DoNotOptimize(out.data());
    }
    if (out != text) st.SkipWithError("the dump differs from the fixture text");
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TesselStateNlohmannDump)->Unit(benchmark::kMillisecond);

void BM_TesselStateDecode(benchmark::State& st) {
    const std::string& text = stateText();
    std::size_t files = 0;
    for (auto _ : st) {
        // The decoded state is local to the iteration, so its destruction is timed as well. The
        // nlohmann side has its tree in the same place and pays for its destruction too.
        auto decoded = fundix::decodeFromString<TesselState>(text);
        files = decoded.files.size();
        benchmark::DoNotOptimize(decoded);
    }
    if (files != state().files.size()) st.SkipWithError("the decoding lost files");
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TesselStateDecode)->Unit(benchmark::kMillisecond);

void BM_TesselStateNlohmannParse(benchmark::State& st) {
    const std::string& text = stateText();
    std::size_t files = 0;
    for (auto _ : st) {
        auto parsed = fundix::Json::parse(text);
        // The files are encoded as one array with two elements per file, so 10,000 files show as
        // 20,000 elements and the half is compared with the map's size. If the key were absent,
        // `[]` would insert a null, whose size is 0, and the check below would fail.
        files = parsed["files"].size() / 2;
        benchmark::DoNotOptimize(parsed);
    }
    if (files != state().files.size()) st.SkipWithError("the parse lost files");
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TesselStateNlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace model_bench

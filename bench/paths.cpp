// Costs paid once per entry of a repository tree walk: hashing and comparing paths, matching a
// path filter's expression, and cutting a folder part by UTF-16 length.
#include <fundix/FilePath.h>
#include <fundix/Regex.h>
#include <fundix/Text.h>

#include <benchmark/benchmark.h>

#include <unordered_set>

namespace paths_bench {

using namespace fundix;

static void BM_FilePathHashASCII(benchmark::State& state) {
    FilePath p("design/screens/onboarding/Welcome Screen v2.sketch");
    for (auto _ : state) benchmark::DoNotOptimize(std::hash<FilePath>{}(p));
}
BENCHMARK(BM_FilePathHashASCII);

static void BM_FilePathHashNFD(benchmark::State& state) {
    // Each accented letter is an e followed by U+0301 (bytes CC 81), so the hash meets decomposed
    // text. The literal is split before "crans" because a hex escape takes in all hex digits that
    // follow, and c is one.
    FilePath p("design/e\xCC\x81" "crans/Accueil e\xCC\x81te\xCC\x81.sketch");
    for (auto _ : state) benchmark::DoNotOptimize(std::hash<FilePath>{}(p));
}
BENCHMARK(BM_FilePathHashNFD);

static void BM_FilePathSetInsert(benchmark::State& state) {
    std::vector<FilePath> paths;
    for (int k = 0; k < 1000; ++k) paths.emplace_back("folder" + std::to_string(k % 17) + "/doc" + std::to_string(k) + ".sketch");
    for (auto _ : state) {
        // The timing covers copying the 1,000 paths and destroying the set. The paths repeat 17
        // folders but differ in k, so no insert meets a duplicate.
        std::unordered_set<FilePath> set(paths.begin(), paths.end());
        benchmark::DoNotOptimize(set.size());
    }
}
BENCHMARK(BM_FilePathSetInsert);

static void BM_RegexMatchPath(benchmark::State& state) {
    Regex regex("^(.*\\.sketch)$");
    std::string path = "design/screens/onboarding/Welcome Screen v2.sketch";
    for (auto _ : state) benchmark::DoNotOptimize(regex.matches(path, wholeStringNSRange(path)));
}
BENCHMARK(BM_RegexMatchPath);

static void BM_GraphemeCut(benchmark::State& state) {
    // The joined emoji take 2 + 1 + 2 UTF-16 units after the 8 of "feature/", so a cut at 20 falls
    // past them, after " a very".
    std::string name = "feature/\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 a very long branch name indeed";
    for (auto _ : state) benchmark::DoNotOptimize(substringTo(name, 20));
}
BENCHMARK(BM_GraphemeCut);

}  // namespace paths_bench

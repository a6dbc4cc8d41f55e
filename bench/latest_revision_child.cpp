// The first latest-revision query of a fresh process: `bench_latest_revision_child <repository
// folder>` asks every document of the benchmark once and prints the number of answers and their
// digest. A program of its own that links only the repository service, as git is a program of its
// own: its start costs what a program asking history questions costs to start, not the loading of
// every library of the benchmark programs.
#include <cinttypes>
#include <cstdio>
#include <exception>

#include "LatestRevisionQuestions.h"

int main(int argc, char** argv) {
    using namespace latest_revision_questions;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <repository folder>\n", argv[0]);
        return 2;
    }
    try {
        ravelin::ensureGitLibrary();
        const std::vector<std::string> documents = documentNames();
        FreshHead fresh(argv[1]);
        AnswerDigest answers = answerAll(ravelin::RevisionCache::shared(), fresh.head.get(), documents);
        std::printf("%zu %" PRIu64 "\n", answers.count, answers.value);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

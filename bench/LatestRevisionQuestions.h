#pragma once
// The questions of the latest-revision benchmark, shared by its program and by the small program
// that asks them in a fresh process: the document list, the digest of the answers and one pass of
// questions through the revision cache.

#include <ravelin/LatestRevisionSearch.h>
#include <ravelin/RevisionCache.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace latest_revision_questions {

inline int setting(const char* name, int fallback) {
    const char* text = ::getenv(name);
    return text ? std::atoi(text) : fallback;
}

// TESSEL_BENCH_DOCS documents, spread over 20 folders.
inline std::vector<std::string> documentNames() {
    const int docs = setting("TESSEL_BENCH_DOCS", 2000);
    std::vector<std::string> documents;
    for (int d = 0; d < docs; ++d) documents.push_back("folder" + std::to_string(d % 20) + "/doc" + std::to_string(d) + ".sketch");
    return documents;
}

// The answers of one side, folded in document order (FNV-1a over document, revision, document, ...),
// so that two sides agree only when every document has the same revision on both.
struct AnswerDigest {
    std::uint64_t value = 14695981039346656037ull;
    std::size_t count = 0;
    void add(std::string_view document, std::string_view revision) {
        for (std::string_view part : {document, std::string_view("\0", 1), revision, std::string_view("\n", 1)})
            for (unsigned char c : part) value = (value ^ c) * 1099511628211ull;
        ++count;
    }
    friend bool operator==(const AnswerDigest&, const AnswerDigest&) = default;
};

// Every document's answer, asked one by one as the service's callers do, from `head`.
inline AnswerDigest answerAll(ravelin::RevisionCache& cache, const git_commit* head, const std::vector<std::string>& documents) {
    ravelin::LatestRevisionSearch search;
    search.cache = &cache;
    AnswerDigest digest;
    for (const std::string& doc : documents) digest.add(doc, ravelin::searchLatestRevision(head, fundix::FilePath(doc), search));
    return digest;
}

// A repository handle opened afresh, as every repository operation gets one: libgit2's object cache
// starts empty, as git's does in a new process.
struct FreshHead {
    ravelin::GitRepository repo;
    ravelin::GitCommit head;
    explicit FreshHead(const std::filesystem::path& dir) {
        git_repository* raw = nullptr;
        ravelin::gitCheck(git_repository_open(&raw, dir.c_str()));
        repo.reset(raw);
        git_oid oid;
        ravelin::gitCheck(git_reference_name_to_id(&oid, raw, "refs/heads/master"));
        git_commit* commit = nullptr;
        ravelin::gitCheck(git_commit_lookup(&commit, raw, &oid));
        head.reset(commit);
    }
};

}  // namespace latest_revision_questions

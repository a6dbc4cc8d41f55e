/*
 * Turns a libgit2 commit into a tessel::Commit. The stored message is used twice: once with its
 * trailer block cut out, for the text, and once through libgit2's parser, for the trailers as
 * "key: value" lines.
 */
#include <ravelin/CommitConversion.h>
#include <ravelin/CommitTrailers.h>

#include <fundix/Text.h>

#include <vector>

namespace ravelin {

namespace {

struct Trailers {
    // Starts zeroed, so the destructor has a valid array to free even when nothing was parsed.
    git_message_trailer_array array{};
    ~Trailers() { git_message_trailer_array_free(&array); }
};

std::vector<std::string> trailersOf(const char* message) {
    Trailers trailers;
    if (git_message_trailers(&trailers.array, message) < 0) return {};
    std::vector<std::string> out;
    out.reserve(trailers.array.count);
    for (size_t i = 0; i < trailers.array.count; ++i) {
        // Copies the text, since the array and its strings are freed on return.
        out.push_back(std::string(trailers.array.trailers[i].key) + ": " + trailers.array.trailers[i].value);
    }
    return out;
}

}  // namespace

std::string messageWithoutTrailers(const std::string& message) {
    // The same block libgit2 reads the trailers from, so a "---" divider or comment lines after the
    // block stay with the message.
    return fundix::trimmed(withoutTrailerBlock(message));
}

tessel::Commit commitFromGit(const git_commit* commit) {
    const std::string hash = oidText(*git_commit_id(commit));
    const char* rawMessage = git_commit_message(commit);
    const std::string message = rawMessage ? rawMessage : "";
    std::vector<fundix::SHA> parents;
    for (unsigned i = 0; i < git_commit_parentcount(commit); ++i) {
        // The ids are stored in the commit itself, so the parent objects need not be present, as
        // in a shallow clone.
        parents.emplace_back(oidText(*git_commit_parent_id(commit, i)));
    }
    tessel::Author author;
    const git_signature* signature = git_commit_author(commit);
    author.name = signature && signature->name ? signature->name : "";
    author.email = signature && signature->email ? signature->email : "";
    // This is the committer's time, while the name and email come from the author signature.
    const auto date = fundix::Date::fromUnixTime(static_cast<double>(git_commit_time(commit)));
    return tessel::Commit::make(fundix::SHA(hash), messageWithoutTrailers(message), std::move(parents), std::move(author),
                                date, std::nullopt, trailersOf(message.c_str()), std::string());
}

}  // namespace ravelin

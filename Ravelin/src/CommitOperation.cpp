#include "ravelin/CommitOperation.h"

#include <filesystem>

#include <fundix/Condition.h>
#include <fundix/UUID.h>
#include <tesselmodel/RefName.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/CommitMessage.h"
#include "ravelin/CommitTreeAssembly.h"

namespace ravelin {
namespace {

using fundix::LogLevel;

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

std::string workFolderName(git_repository* repository) {
    const char* workdir = git_repository_workdir(repository);
    std::filesystem::path path(workdir ? workdir : git_repository_path(repository));
    if (!path.has_filename()) path = path.parent_path();
    return path.filename().string();
}

// The local branch of that name, or null when there is none (a name git refuses is none too).
GitReference localBranch(git_repository* repository, const std::string& name) {
    git_reference* ref = nullptr;
    int rc = git_branch_lookup(&ref, repository, name.c_str(), GIT_BRANCH_LOCAL);
    if (rc == GIT_ENOTFOUND || rc == GIT_EINVALIDSPEC) return nullptr;
    gitCheck(rc);
    return GitReference(ref);
}

GitCommit lookUpCommit(git_repository* repository, const fundix::SHA& sha) {
    git_oid id = oidFromText(sha.rawValue);
    git_object* object = nullptr;
    gitCheck(git_object_lookup(&object, repository, &id, GIT_OBJECT_ANY));
    if (git_object_type(object) != GIT_OBJECT_COMMIT) {
        GitObject owned(object);
        throw tessel::RepoError::notCommit(std::string(git_object_type2string(git_object_type(object))) + " " +
                                           sha.rawValue);
    }
    return GitCommit(reinterpret_cast<git_commit*>(object));
}

// Stand-in until the shared mapping of library errors is merged in.
tessel::RepoError repoErrorOf(const GitLibraryError& error) { return tessel::RepoError::error(fundix::Error(error)); }

// Stand-in until the shared commit conversion is merged in.
tessel::Commit commitRecord(const git_commit* commit) {
    std::string message = git_commit_message(commit);
    std::vector<std::string> trailers;
    git_message_trailer_array array{};
    if (git_message_trailers(&array, message.c_str()) == 0) {
        for (std::size_t i = 0; i < array.count; ++i)
            trailers.push_back(std::string(array.trailers[i].key) + ": " + array.trailers[i].value);
        git_message_trailer_array_free(&array);
    }
    if (!trailers.empty()) {
        auto end = message.find_last_not_of('\n');
        auto paragraph = message.rfind("\n\n", end);
        message = paragraph == std::string::npos ? std::string() : message.substr(0, paragraph);
    }
    while (!message.empty() && message.back() == '\n') message.pop_back();
    std::vector<fundix::SHA> parents;
    for (unsigned i = 0; i < git_commit_parentcount(commit); ++i)
        parents.emplace_back(oidText(*git_commit_parent_id(commit, i)));
    const git_signature* author = git_commit_author(commit);
    tessel::Author who;
    who.name = author->name;
    who.email = author->email;
    return tessel::Commit::make(fundix::SHA(oidText(*git_commit_id(commit))), message, parents, who,
                                fundix::Date::fromUnixTime(static_cast<double>(git_commit_time(commit))), std::nullopt,
                                trailers);
}

// Where the new commit goes: a reference name and, when it exists, the commit it points to now.
struct RefTarget {
    std::string name;
    std::optional<git_oid> current;
};

}  // namespace

CommitOperation::CommitOperation(GetRepo getRepo, std::string projectId, std::string branch, bool detached,
                                 std::vector<tessel::CommitItem> items, std::optional<std::vector<fundix::SHA>> parents,
                                 std::string comment, std::string authorName, std::string email)
    : id_(fundix::makeUUIDString()), items_(std::move(items)), branch_(std::move(branch)), detached_(detached),
      parents_(std::move(parents)), comment_(std::move(comment)), authorName_(std::move(authorName)),
      email_(std::move(email)), getRepo_(std::move(getRepo)), projectId_(std::move(projectId)) {
    descr = "CommitOperation";
}

std::vector<fundix::ConditionPtr> CommitOperation::conditions() const {
    return {fundix::Condition::mutex(fundix::UniqueIdentifier("Repo: " + projectId_))};
}

fundix::OperationPtr CommitOperation::replicateBase() const {
    return std::make_shared<CommitOperation>(getRepo_, projectId_, branch_, detached_, items_, parents_, comment_,
                                             authorName_, email_);
}

std::string CommitOperation::commitLine(const std::string& folder) const {
    std::string described;
    auto append = [&](const std::string& text) { described += (described.empty() ? "" : ", ") + text; };
    for (const auto& item : items_) {
        std::visit(Overload{[&](const tessel::CommitItem::Added& a) { append("+" + a.path.text()); },
                            [&](const tessel::CommitItem::Modified& m) {
                                if (m.includeInTrailers) append(m.path.text());
                            },
                            [&](const tessel::CommitItem::Renamed& r) { append(r.from.text() + "->" + r.to.text()); },
                            [&](const tessel::CommitItem::Removed& r) {
                                if (r.includeInTrailers) append("-" + r.path.text());
                            }},
                   item.value());
    }
    std::string parents;
    if (parents_) {
        parents = "parents ";
        for (std::size_t i = 0; i < parents_->size(); ++i) parents += (i ? ", " : "") + (*parents_)[i].rawValue;
    }
    return "Commit: " + described + " branch " + branch_ + " " + parents + " in " + folder;
}

void CommitOperation::checkCancelled() const {
    if (isCancelled()) throw fundix::RunError::cancelled();
}

tessel::Commit CommitOperation::executeSync() {
    try {
        return run();
    } catch (const GitLibraryError& error) {
        log(LogLevel::info, [&] { return "Failed with " + error.description(); });
        throw repoErrorOf(error);
    }
}

tessel::Commit CommitOperation::run() {
    if (items_.empty() && (!parents_ || parents_->size() <= 1))
        throw tessel::PutFileError(tessel::PutFileError::Kind::noItems);
    SharedRepository shared = getRepo_();
    git_repository* repository = shared.get();
    log(LogLevel::info, [&] { return commitLine(workFolderName(repository)); });
    progress()->setFraction(0.2);
    checkCancelled();

    // The signature is checked before anything is written, so a bad author changes nothing.
    log(LogLevel::verbose, "Getting Author");
    git_signature* signature = nullptr;
    if (authorName_.empty() || email_.empty() ||
        git_signature_now(&signature, authorName_.c_str(), email_.c_str()) < 0) {
        tessel::RepoError error = tessel::RepoError::signatureFailed(authorName_, email_, fundix::Date::now());
        log(error, "Getting Author");
        throw error;
    }
    GitSignature author(signature);

    log(LogLevel::verbose, "Getting target commits");
    std::vector<GitCommit> targets;
    if (parents_ && !parents_->empty()) {
        for (const auto& sha : *parents_) targets.push_back(lookUpCommit(repository, sha));
        log(LogLevel::info, [&] { return "Will commit to " + std::to_string(targets.size()) + " parents"; });
    } else if (!parents_) {
        try {
            if (GitReference branch = localBranch(repository, branch_)) {
                git_object* peeled = nullptr;
                gitCheck(git_reference_peel(&peeled, branch.get(), GIT_OBJECT_COMMIT));
                targets.emplace_back(reinterpret_cast<git_commit*>(peeled));
                log(LogLevel::info, [&] {
                    return "Will commit to " + branch_ + " targetCommit " + oidText(*git_commit_id(targets.front().get()));
                });
            }
        } catch (const GitLibraryError&) {
            targets.clear();
        }
    }
    if (targets.empty()) log(LogLevel::info, "No parents, will create initial commit");

    auto contents = directoryContents(items_);
    TreeEditNode root = prepareTreeBuilder(targets, repository, this);
    checkCancelled();
    GitTree tree = buildTree(items_, root, contents, repository,
                             [this](double fraction) { progress()->setFraction(0.2 + 0.8 * fraction); }, this);
    checkCancelled();

    log(LogLevel::info, [&] {
        return "Getting refName for " + (targets.empty() ? std::string("<nil>") : oidText(*git_commit_id(targets[0].get()))) +
               " branch: " + branch_ + " " + (detached_ ? "detached" : "");
    });
    RefTarget ref;
    if (detached_) {
        ref.name = "HEAD";
    } else if (GitReference branch = localBranch(repository, branch_)) {
        ref.name = git_reference_name(branch.get());
        if (const git_oid* current = git_reference_target(branch.get())) ref.current = *current;
    } else {
        ref.name = tessel::RemoteRefItem::fetch(std::nullopt, tessel::RefName::branch(branch_), false, true).localName();
    }
    log(LogLevel::info, [&] { return "Using ref " + ref.name; });
    checkCancelled();

    std::string message = commitMessage(comment_, items_);
    std::vector<const git_commit*> parentPointers;
    for (const auto& target : targets) parentPointers.push_back(target.get());
    log(LogLevel::info, "Committing");
    git_oid commitId;
    gitCheck(git_commit_create(&commitId, repository, nullptr, author.get(), author.get(), nullptr, message.c_str(),
                               tree.get(), parentPointers.size(), parentPointers.data()));
    // Until the reference moves, the new commit is only an unreferenced object: cancelling here
    // leaves the branch as it was.
    checkCancelled();

    std::string reflog = "commit: " + message.substr(0, message.find('\n'));
    if (ref.name == "HEAD") {
        git_reference* head = nullptr;
        int rc = git_reference_lookup(&head, repository, "HEAD");
        GitReference ownedHead(rc == 0 ? head : nullptr);
        if (rc == 0 && git_reference_type(head) == GIT_REFERENCE_SYMBOLIC) {
            git_reference* moved = nullptr;
            gitCheck(git_reference_create(&moved, repository, git_reference_symbolic_target(head), &commitId, 1,
                                          reflog.c_str()));
            GitReference ownedMoved(moved);
        } else {
            gitCheck(git_repository_set_head_detached(repository, &commitId));
        }
    } else {
        git_reference* moved = nullptr;
        // Moves the branch only from the head this run started from: a branch moved meanwhile by
        // anyone else is reported, never overwritten.
        if (ref.current)
            gitCheck(git_reference_create_matching(&moved, repository, ref.name.c_str(), &commitId, 1, &*ref.current,
                                                   reflog.c_str()));
        else
            gitCheck(git_reference_create(&moved, repository, ref.name.c_str(), &commitId, 0, reflog.c_str()));
        GitReference ownedMoved(moved);
    }

    git_commit* written = nullptr;
    gitCheck(git_commit_lookup(&written, repository, &commitId));
    GitCommit commit(written);
    return commitRecord(commit.get());
}

}  // namespace ravelin

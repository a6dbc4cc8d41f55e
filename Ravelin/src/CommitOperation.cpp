/*
 * Writes one commit from a list of file items and then moves a branch or HEAD to it. executeSync
 * checks the comment, keeps a RepoExclusionScope alive around the work and maps libgit2 errors;
 * run does the steps in order: check paths and author, find the parents, build the tree, create
 * the commit object, move the reference. The move comes last and cancellation is checked only
 * before it, so a cancelled run may leave unreferenced objects behind but has not moved the
 * reference.
 */
#include "ravelin/CommitOperation.h"

#include <fundix/Condition.h>
#include <fundix/URL.h>
#include <fundix/UUID.h>
#include <tesselmodel/RefName.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/CommitConversion.h"
#include "ravelin/CommitMessage.h"
#include "ravelin/CommitTreeAssembly.h"
#include "ravelin/RepoErrorMapping.h"
#include "ravelin/RepoExclusionScope.h"
#include "ravelin/RepoLookups.h"
#include "ravelin/StaleLocks.h"
#include <fundix/Overload.h>

namespace ravelin {
namespace {

using fundix::LogLevel;

using fundix::Overload;

// The local branch of that name, or null when there is none.
GitReference existingLocalBranch(git_repository* repository, const std::string& name) {
    try {
        return localBranch(repository, name);
    } catch (const tessel::RepoError& error) {
        // Only this error means that the branch is absent. Others go on, so a failed lookup is not
        // taken for a missing branch.
        if (error.name() == tessel::RepoError::Names::branchNotFound) return nullptr;
        throw;
    }
}

// Looks the id up as any type, so that the id of a tree or blob is reported as notCommit with its
// real type instead of as a missing object.
GitCommit lookUpCommit(git_repository* repository, const fundix::SHA& sha) {
    git_oid id = oidFromText(sha.rawValue);
    git_object* object = nullptr;
    gitCheck(git_object_lookup(&object, repository, &id, GIT_OBJECT_ANY));
    if (git_object_type(object) != GIT_OBJECT_COMMIT) {
        // Frees the object when the throw leaves this block; otherwise the returned GitCommit owns
        // it.
        GitObject owned(object);
        throw tessel::RepoError::notCommit(std::string(git_object_type2string(git_object_type(object))) + " " +
                                           sha.rawValue);
    }
    return GitCommit(reinterpret_cast<git_commit*>(object));
}

// No path of the items holds a line feed or another control character: a trailer carries such a
// character escaped, so the reader would never find the file again.
void requireCommittablePaths(const std::vector<tessel::CommitItem>& items) {
    auto check = [](const fundix::FilePath& path) {
        for (char c : path.text()) {
            // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would
            // pass for control characters without this cast.
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F)
                throw fundix::PathEscapesFolderError(path.text(), {}, "it holds a line feed or another control character");
        }
    };
    for (const auto& item : items) {
        std::visit(Overload{[&](const tessel::CommitItem::Added& a) { check(a.path); },
                            [&](const tessel::CommitItem::Modified& m) { check(m.path); },
                            [&](const tessel::CommitItem::Renamed& r) { check(r.from), check(r.to); },
                            [&](const tessel::CommitItem::Removed& r) { check(r.path); }},
                   item.value());
    }
}

// Where the new commit goes: a reference name and, when it exists, the commit it points to now.
struct RefTarget {
    std::string name;
    // Empty for HEAD, for a branch that does not exist yet and for a symbolic reference, which has
    // no direct target.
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
    return {repoMutex(projectId_)};
}

// The replica goes through the constructor, so it gets a new id_ and not this operation's.
fundix::OperationPtr CommitOperation::replicateBase() const {
    return std::make_shared<CommitOperation>(getRepo_, projectId_, branch_, detached_, items_, parents_, comment_,
                                             authorName_, email_);
}

// Makes the log text only. Adding "a" and renaming "b" to "c" reads "+a, b->c"; modified and
// removed items with includeInTrailers off are left out.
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
    // Runs ahead of the scope and getRepo_, so a comment with a NUL fails before the repository is
    // opened.
    checkCommitComment(comment_);
    RepoExclusionScope scope(projectId_);
    try {
        return run();
    } catch (const GitLibraryError& error) {
        log(LogLevel::info, [&] { return "Failed with " + error.description(); });
        throw repoError(error);
    }
}

tessel::Commit CommitOperation::run() {
    // A commit without items is accepted only as a merge: parents {A, B} go on and reuse A's tree,
    // while {A}, an empty list or no list throw noItems.
    if (items_.empty() && (!parents_ || parents_->size() <= 1))
        throw tessel::PutFileError(tessel::PutFileError::Kind::noItems);
    requireCommittablePaths(items_);
    // Must live until the end of run, because the raw pointer below is only borrowed from it.
    SharedRepository shared = getRepo_();
    git_repository* repository = shared.get();
    log(LogLevel::info, [&] { return commitLine(workdirName(repository)); });
    // buildTree fills the rest of the bar: with half of its items done it shows 0.2 + 0.8 * 0.5 =
    // 0.6.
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
    // A given list is used as it stands, in its order. An empty list means a commit without
    // parents, and no list at all means the present head of branch_.
    if (parents_ && !parents_->empty()) {
        for (const auto& sha : *parents_) targets.push_back(lookUpCommit(repository, sha));
        log(LogLevel::info, [&] { return "Will commit to " + std::to_string(targets.size()) + " parents"; });
    } else if (!parents_) {
        try {
            if (GitReference branch = existingLocalBranch(repository, branch_)) {
                targets.push_back(branchCommit(repository, branch.get()));
                log(LogLevel::info, [&] {
                    return "Will commit to " + branch_ + " targetCommit " + oidText(*git_commit_id(targets.front().get()));
                });
            }
        } catch (const GitLibraryError&) {
            targets.clear();
        } catch (const tessel::RepoError&) {
            targets.clear();
        }
    }
    if (targets.empty()) log(LogLevel::info, "No parents, will create initial commit");

    // Lists the files of local folder items once, and the assembly stages from this list. An empty
    // folder gets no entry, which makes the assembly throw couldNotGetDirectoryContents.
    auto contents = directoryContents(items_);
    // The items are applied on top of the first parent's tree. With parents {A, B}, B's content
    // gets in only through the items; with no parents the tree starts empty.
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
    } else if (GitReference branch = existingLocalBranch(repository, branch_)) {
        // Copied into a string, since the name belongs to the reference, which is freed after this
        // if chain.
        ref.name = git_reference_name(branch.get());
        if (const git_oid* current = git_reference_target(branch.get())) ref.current = *current;
    } else {
        ref.name = tessel::RemoteRefItem::fetch(std::nullopt, tessel::RefName::branch(branch_), false, true).localName();
    }
    log(LogLevel::info, [&] { return "Using ref " + ref.name; });
    checkCancelled();

    std::string message = commitMessage(comment_, items_);
    std::vector<const git_commit*> parentPointers;
    // Borrowed pointers: targets must stay alive and unchanged until git_commit_create returns.
    for (const auto& target : targets) parentPointers.push_back(target.get());
    log(LogLevel::info, "Committing");
    git_oid commitId;
    // The null in place of a reference name makes libgit2 write the object and move nothing, which
    // leaves room for the cancel check and the guarded move below. The same signature serves as
    // author and committer.
    gitCheck(git_commit_create(&commitId, repository, nullptr, author.get(), author.get(), nullptr, message.c_str(),
                               tree.get(), parentPointers.size(), parentPointers.data()));
    // Until the reference moves, the new commit is only an unreferenced object: cancelling here
    // leaves the branch as it was.
    checkCancelled();

    // Takes the title line only: "Fix a\n\n..." gives "commit: Fix a". Without a line feed, find
    // returns npos and substr takes the whole message.
    std::string reflog = "commit: " + message.substr(0, message.find('\n'));
    // A lambda because it may run twice, the second time after stale locks are removed.
    auto moveRef = [&] {
        if (ref.name == "HEAD") {
            git_reference* head = nullptr;
            int rc = git_reference_lookup(&head, repository, "HEAD");
            GitReference ownedHead(rc == 0 ? head : nullptr);
            // A symbolic HEAD names a branch, so that branch is moved and HEAD stays attached to
            // it. This also creates the branch if it has no commit yet. In the other case HEAD
            // itself is set to the commit.
            if (rc == 0 && git_reference_type(head) == GIT_REFERENCE_SYMBOLIC) {
                git_reference* moved = nullptr;
                gitCheck(git_reference_create(&moved, repository, git_reference_symbolic_target(head), &commitId, 1,
                                              reflog.c_str()));
                GitReference ownedMoved(moved);
            } else {
                gitCheck(git_repository_set_head_detached(repository, &commitId));
            }
        } else {
            // The matching call needs force 1 to replace an existing reference, and still compares
            // the old id first. The plain call for a new branch passes 0, so a branch of that name
            // created meanwhile makes it fail instead of being replaced.
            git_reference* moved = nullptr;
            // Moves the branch only from the head this run started from: a branch moved meanwhile by
            // anyone else is reported, never overwritten.
            if (ref.current)
                gitCheck(git_reference_create_matching(&moved, repository, ref.name.c_str(), &commitId, 1,
                                                       &*ref.current, reflog.c_str()));
            else
                gitCheck(git_reference_create(&moved, repository, ref.name.c_str(), &commitId, 0, reflog.c_str()));
            GitReference ownedMoved(moved);
        }
    };
    try {
        moveRef();
    } catch (const GitLibraryError& error) {
        // A run killed between locking the reference and renaming the lock into place leaves the lock
        // behind, and every later commit would fail on it. A lock nobody can be using goes, once.
        if (error.code != GIT_ELOCKED) throw;
        // An empty result means that no lock was removed: a second try would meet the same one, so
        // the first error goes on to executeSync.
        if (removeStaleRefLocks(git_repository_path(repository)).empty()) throw;
        log(LogLevel::warning, "Removed stale reference locks, moving " + ref.name + " once more");
        // Compares with ref.current again, so a branch moved in between is still reported. An
        // error from this second try is not caught here.
        moveRef();
    }

    // Reads the commit back, so the result carries what git stored, with the trailers split from
    // the message again by commitFromGit.
    git_commit* written = nullptr;
    gitCheck(git_commit_lookup(&written, repository, &commitId));
    GitCommit commit(written);
    return commitFromGit(commit.get());
}

}  // namespace ravelin

#pragma once
// The one doorway to libgit2: the library is initialised once per process, every handle is owned by a
// unique pointer with the matching free function, and a failing call becomes a `GitLibraryError`
// captured right after the call (libgit2 keeps its last error per thread).

#include <git2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fundix/Error.h>

namespace ravelin {

// Initialises libgit2 on first use, with the service's process-wide settings (trees are
// not kept in the object cache); every entry point that touches the library calls it first.
void ensureGitLibrary();

// A failure reported by libgit2: its return code (`git_error_code`, negative) and, when the library
// left one, the error class and message of its last error. `underlying` holds an error that the
// failing step wrapped (for example the failure of a callback), when there is one.
class GitLibraryError final : public fundix::ErrorImpl<GitLibraryError> {
public:
    GitLibraryError(int code, int klass, std::optional<std::string> message,
                    std::optional<fundix::Error> underlying = std::nullopt);

    // The error of the call that just returned `code` on this thread.
    static GitLibraryError last(int code);

    int code;
    int klass;
    std::optional<std::string> message;
    std::optional<fundix::Error> underlying;

    std::string description() const override;
    friend bool operator==(const GitLibraryError& a, const GitLibraryError& b);
};

// Throws `GitLibraryError::last(rc)` when `rc` is negative; returns `rc` otherwise.
int gitCheck(int rc);

template <class T, void (*Free)(T*)>
struct GitDeleter {
    void operator()(T* p) const noexcept { Free(p); }
};
template <class T, void (*Free)(T*)>
using GitHandle = std::unique_ptr<T, GitDeleter<T, Free>>;

using GitRepository = GitHandle<git_repository, git_repository_free>;
using GitReference = GitHandle<git_reference, git_reference_free>;
using GitObject = GitHandle<git_object, git_object_free>;
using GitCommit = GitHandle<git_commit, git_commit_free>;
using GitTree = GitHandle<git_tree, git_tree_free>;
using GitTreeEntry = GitHandle<git_tree_entry, git_tree_entry_free>;
using GitTreeBuilder = GitHandle<git_treebuilder, git_treebuilder_free>;
using GitBlob = GitHandle<git_blob, git_blob_free>;
using GitRevwalk = GitHandle<git_revwalk, git_revwalk_free>;
using GitDiff = GitHandle<git_diff, git_diff_free>;
using GitRemoteHandle = GitHandle<git_remote, git_remote_free>;
using GitConfig = GitHandle<git_config, git_config_free>;
using GitIndex = GitHandle<git_index, git_index_free>;
using GitSignature = GitHandle<git_signature, git_signature_free>;
using GitBranchIterator = GitHandle<git_branch_iterator, git_branch_iterator_free>;
using GitReferenceIterator = GitHandle<git_reference_iterator, git_reference_iterator_free>;
using GitOdb = GitHandle<git_odb, git_odb_free>;

// A repository handle shared between the operations that use it; libgit2 repositories may be used
// from one thread at a time, which the repository exclusion and the operation queues ensure.
using SharedRepository = std::shared_ptr<git_repository>;
SharedRepository shareRepository(GitRepository repository);

// Owns the contents of a `git_buf`.
class GitBuffer {
public:
    GitBuffer() = default;
    ~GitBuffer() { git_buf_dispose(&buf_); }
    GitBuffer(const GitBuffer&) = delete;
    GitBuffer& operator=(const GitBuffer&) = delete;
    git_buf* get() { return &buf_; }
    std::string str() const { return buf_.ptr ? std::string(buf_.ptr, buf_.size) : std::string(); }

private:
    git_buf buf_ = GIT_BUF_INIT;
};

// Owns the strings of a `git_strarray` filled by libgit2.
class GitStrArray {
public:
    GitStrArray() = default;
    ~GitStrArray() { git_strarray_dispose(&array_); }
    GitStrArray(const GitStrArray&) = delete;
    GitStrArray& operator=(const GitStrArray&) = delete;
    git_strarray* get() { return &array_; }
    size_t size() const { return array_.count; }
    std::string operator[](size_t i) const { return array_.strings[i]; }

private:
    git_strarray array_{nullptr, 0};
};

// Whether git takes `name` as a reference name, by its own rules (`git_reference_name_is_valid`: no
// blank, colon, "~", "^", "?", "*", "[", backslash, "..", "@{" or control character, no component
// starting with "." or ending in ".lock"). Names from outside are checked before they reach a git run.
bool isValidReferenceName(std::string_view name);
// The same for the name of a remote (`git_remote_name_is_valid`).
bool isValidRemoteName(std::string_view name);

// Text of an object id (40 lower-case hex digits) and back.
std::string oidText(const git_oid& oid);
git_oid oidFromText(const std::string& text);  // throws GitLibraryError on a malformed id

}  // namespace ravelin

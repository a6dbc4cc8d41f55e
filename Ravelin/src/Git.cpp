#include <ravelin/Git.h>

#include <mutex>

namespace ravelin {

void ensureGitLibrary() {
    static std::once_flag once;
    // Never shut down: handles may outlive static destruction order in the host.
    std::call_once(once, [] {
        git_libgit2_init();
        // Trees stay out of the library's object cache. History walks read thousands of trees once or
        // twice each, and keeping every one of them made a first walk over 5,000 commits grow the
        // process by about 100 MB, whose page faults and allocator work doubled its time. Commits,
        // which a walk does read again, stay cached; the pack's cache of delta bases is unaffected.
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, static_cast<size_t>(0));
    });
}

GitLibraryError::GitLibraryError(int code, int klass, std::optional<std::string> message,
                                 std::optional<fundix::Error> underlying)
    : code(code), klass(klass), message(std::move(message)), underlying(std::move(underlying)) {}

GitLibraryError GitLibraryError::last(int code) {
    const git_error* e = git_error_last();
    if (e == nullptr || e->message == nullptr) return GitLibraryError(code, GIT_ERROR_NONE, std::nullopt);
    std::string message = e->message;
    // libgit2 ends some messages with a line feed; keep the text as a single line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return GitLibraryError(code, e->klass, std::move(message));
}

std::string GitLibraryError::description() const {
    std::string text = "git error " + std::to_string(code);
    if (message) text += ": " + *message;
    if (underlying) text += " (" + underlying->description() + ")";
    return text;
}

bool operator==(const GitLibraryError& a, const GitLibraryError& b) {
    return a.code == b.code && a.klass == b.klass && a.message == b.message && a.underlying == b.underlying;
}

int gitCheck(int rc) {
    if (rc < 0) throw GitLibraryError::last(rc);
    return rc;
}

SharedRepository shareRepository(GitRepository repository) {
    return SharedRepository(repository.release(), git_repository_free);
}

bool isValidReferenceName(std::string_view name) {
    ensureGitLibrary();
    if (name.find('\0') != std::string_view::npos) return false;
    int valid = 0;
    return git_reference_name_is_valid(&valid, std::string(name).c_str()) == 0 && valid;
}

bool isValidRemoteName(std::string_view name) {
    ensureGitLibrary();
    if (name.find('\0') != std::string_view::npos) return false;
    int valid = 0;
    return git_remote_name_is_valid(&valid, std::string(name).c_str()) == 0 && valid;
}

std::string oidText(const git_oid& oid) {
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &oid);
    return text;
}

git_oid oidFromText(const std::string& text) {
    ensureGitLibrary();
    git_oid oid;
    if (text.size() != GIT_OID_HEXSZ) {
        throw GitLibraryError(GIT_ERROR, GIT_ERROR_INVALID, "unable to parse OID - invalid length");
    }
    gitCheck(git_oid_fromstr(&oid, text.c_str()));
    return oid;
}

}  // namespace ravelin

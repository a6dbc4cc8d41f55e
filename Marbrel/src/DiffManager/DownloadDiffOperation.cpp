/*
 * Fetches a ready-made diff over HTTP and resolves with the URL of the file in a working folder.
 * The address is built first; execute then starts a session task, whose completion reaches finish,
 * which checks the answer, moves the session's file into place and resolves. Cancelling may happen
 * at the same time as starting or completing, so the task pointer is guarded by a mutex and the
 * cancelled state is looked at again around each handover. A file that is not passed on is
 * deleted.
 */
#include "marbrel/DiffManager/DownloadDiffOperation.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fundix/FileError.h>
#include <tesselapi/BaseRequests.h>

namespace marbrel {

namespace fs = std::filesystem;
using fundix::URL;

std::string GetDiffError::description() const {
    switch (kind_) {
        case Kind::invalidStatusCode: return "The diff download was answered with status " + std::to_string(status_);
        case Kind::invalidUrl: return "The diff's address cannot be made: " + reason_;
        case Kind::notDownloaded: return "The diff download delivered no file";
        case Kind::invalidResponse: return "The diff download got no HTTP response";
    }
    return "GetDiffError";
}

URL webDiffURL(const URL& baseUrl, const std::string& from, const std::string& to, const std::string& designId) {
    // An empty hash would still give a well-formed segment such as "_b2", so it is refused before
    // the address is put together.
    if (from.empty() || to.empty()) throw GetDiffError::invalidUrl("a revision hash is empty");
    if (designId.empty()) throw GetDiffError::invalidUrl("the design identifier is empty");
    // The path is appended as text, so the query and fragment must come off first and trailing
    // slashes are dropped. With a base ending in "/api/", hashes a1 and b2 and design d, the
    // address ends in "/api/a1_b2/d/diff.json".
    std::string text = baseUrl.withQueryItems({}).withFragment(std::nullopt).absoluteString();
    while (!text.empty() && text.back() == '/') text.pop_back();
    text += "/" + tesselapi::pathSegment(from + "_" + to) + "/" + tesselapi::pathSegment(designId) + "/diff.json";
    auto url = URL::parse(text);
    if (!url) throw GetDiffError::invalidUrl("\"" + text + "\" is not a URL");
    return *url;
}

namespace {
tesselapi::HTTPRequest diffRequest(const URL& url, std::chrono::milliseconds idleTimeout) {
    tesselapi::HTTPRequest request{url};
    request.timeout = idleTimeout;
    return request;
}

// Used for cleanup on paths that already have an outcome: the failure goes into ec and is dropped,
// so a file that is already gone does not replace the real error.
void removeQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Moves the session's file to `destination`: a rename on one file system, else a copy beside the
// destination renamed into place, so the destination never holds a partial file.
void moveIntoPlace(const std::string& source, const std::string& destination) {
    if (std::rename(source.c_str(), destination.c_str()) == 0) return;
    // Only a rename across file systems (EXDEV) is worth a copy. Any other failure deletes the
    // source and is thrown with the destination's path.
    if (errno != EXDEV) {
        int code = errno;
        removeQuietly(source);
        throw fundix::posixFileError(code, destination);
    }
    const std::string partial = destination + ".part";
    std::error_code ec;
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec);
    removeQuietly(source);
    if (ec || std::rename(partial.c_str(), destination.c_str()) != 0) {
        // The code is saved before the cleanup, because removing the partial file can overwrite
        // errno.
        int code = ec ? ec.value() : errno;
        removeQuietly(partial);
        throw fundix::posixFileError(code, destination);
    }
}
}  // namespace

DownloadDiffOperation::DownloadDiffOperation(URL url, std::shared_ptr<tesselapi::URLSession> session,
                                             std::shared_ptr<fundix::DirectoryContext> folders,
                                             std::chrono::milliseconds idleTimeout)
    : request(diffRequest(url, idleTimeout)), session_(std::move(session)), folders_(std::move(folders)) {
    descr = "DownloadDiffOperation";
}

void DownloadDiffOperation::execute() {
    // The callback holds the operation weakly, so a running download does not keep it alive.
    // shared_from_this needs the operation to be owned by a shared_ptr when it is executed.
    std::weak_ptr<DownloadDiffOperation> weak = std::static_pointer_cast<DownloadDiffOperation>(shared_from_this());
    auto task = session_->downloadTask(request, [weak](std::optional<URL> file, std::optional<tesselapi::HTTPResponse> response,
                                                       std::optional<fundix::Error> error) {
        if (auto self = weak.lock()) return self->finish(std::move(file), response, std::move(error));
        // Nobody waits for the outcome: the file is not wanted.
        if (file) removeQuietly(file->path());
    });
    {
        // The task is stored before it is resumed, so a cancel during the download finds it.
        std::lock_guard lock(mutex_);
        downloadTask_ = task;
    }
    task->resume();
    // A cancel that came while the task was being made has found no task to stop.
    if (isCancelled()) task->cancel();
}

void DownloadDiffOperation::cancel() {
    // The base class is cancelled first. Then either this method finds the stored task, or
    // execute, which stores the task before it tests isCancelled, sees the cancellation and stops
    // the task itself.
    ResultOperation<URL>::cancel();
    std::shared_ptr<tesselapi::SessionTask> task;
    {
        std::lock_guard lock(mutex_);
        task = downloadTask_;
    }
    // The pointer was copied out so that the task is cancelled without the mutex held.
    if (task) task->cancel();
}

void DownloadDiffOperation::finish(std::optional<URL> file, std::optional<tesselapi::HTTPResponse> response,
                                   std::optional<fundix::Error> error) {
    // Each failure below leaves through this lambda, so the session's file is deleted before the
    // operation is rejected.
    auto fail = [&](fundix::Error e) {
        if (file) removeQuietly(file->path());
        reject(std::move(e));
    };
    if (error) return fail(*error);
    if (!file) return fail(GetDiffError::notDownloaded());
    if (!response) return fail(GetDiffError::invalidResponse());
    // Only 200 counts as success; another 2xx status, such as 204, is rejected too.
    if (response->statusCode != 200) return fail(GetDiffError::invalidStatusCode(static_cast<int>(response->statusCode)));
    if (isCancelled() || isFinished()) return fail(fundix::RunError::cancelled());
    try {
        URL destination = folders_->directory(std::nullopt).appendingPathComponent("diff.json");
        moveIntoPlace(file->path(), destination.path());
        resolve(destination);
        // Finished meanwhile (cancelled): the moved file is nobody's.
        if (!succeeded() || valuePtr() == nullptr) removeQuietly(destination.path());
    } catch (...) {
        // The file may still be there if making the folder threw, or already gone if the move
        // failed; removing it again does no harm.
        fail(fundix::Error::current());
    }
}

}  // namespace marbrel

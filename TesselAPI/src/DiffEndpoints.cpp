// A project's diffs on the service: their change lists, compressed diff files and preview images,
// asking for them again, reading them once their job is done, and deleting them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <fundix/BlockResultOperation.h>
#include <fundix/GroupOperation.h>
#include <fundix/PlatformError.h>
#include <tesselmodel/CommitDiff.h>

#include "tesselapi/API.h"
#include "tesselapi/DiffLoadError.h"
#include "WholeFile.h"

namespace tesselapi {

using fundix::Error;
using fundix::Json;
using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::SHA;
using fundix::Unit;
using fundix::URL;

namespace {

std::string diffsPath(const std::string& projectId) { return "/api/v2/repositories/" + pathSegment(projectId) + "/diffs"; }

std::string diffPath(const std::string& projectId, const SHA& revision, const std::optional<SHA>& oldRevision) {
    std::string path = diffsPath(projectId) + "/" + pathSegment(revision.rawValue);
    if (oldRevision) path += "/" + pathSegment(oldRevision->rawValue);
    return path;
}

fundix::PlatformError unreadableFile(int code, const URL& file) {
    Json info = Json::object();
    info[std::string(fundix::PlatformError::localizedDescriptionKey)] =
        "The file \"" + file.lastPathComponent() + "\" couldn't be read: " + std::strerror(code);
    return fundix::PlatformError("NSPOSIXErrorDomain", code, info);
}

// An open regular file, closed when it goes. Only a regular file opens: a folder in its place fails
// like a missing file (with the system's error) rather than reading as empty.
class OpenFile {
public:
    explicit OpenFile(const URL& file) : file_(file), fd_(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw unreadableFile(errno, file);
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            int code = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            ::close(fd_);
            throw unreadableFile(code, file);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { ::close(fd_); }

    // The next chunk into `buffer`: its length, 0 at the end.
    std::size_t read(char* buffer, std::size_t capacity) {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, capacity);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) throw unreadableFile(errno, file_);
        }
    }

private:
    const URL& file_;
    int fd_;
};

}  // namespace

std::string detail::readWholeFile(const URL& file) {
    OpenFile in(file);
    std::string bytes;
    char buffer[1 << 16];
    while (std::size_t n = in.read(buffer, sizeof buffer)) bytes.append(buffer, n);
    return bytes;
}

namespace {

// The file as one gzip stream at zlib's default level, read and compressed a chunk at a time: zlib
// counts the input it is handed in 32 bits, so a diff of 4 GiB or more given in one call went in cut
// short. Only the compressed bytes are held.
std::string gzipFile(const URL& file) {
    OpenFile in(file);
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw fundix::RunError::message("Cannot start compressing the diff");
    struct End {
        z_stream& stream;
        ~End() { deflateEnd(&stream); }
    } end{stream};
    std::string out;
    static constexpr std::size_t chunkSize = 1 << 16;
    std::string chunk(chunkSize, '\0');
    char compressed[chunkSize];
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        const std::size_t n = in.read(chunk.data(), chunk.size());
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_in = static_cast<uInt>(n);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(compressed);
            stream.avail_out = sizeof compressed;
            result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) throw fundix::RunError::message("Cannot compress the diff");
            out.append(compressed, sizeof compressed - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH && result != Z_STREAM_END) throw fundix::RunError::message("Cannot compress the diff");
    }
    return out;
}

}  // namespace

ResultOperationPtr<Unit> API::deleteDiff(const SHA& fromA, const SHA& toB, const std::string& projectId) {
    return runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = diffPath(projectId, toB, fromA), .method = APIMethod::delete_,
        .parameters = Json{{"include", "all"}}, .payload = std::nullopt}));
}

ResultOperationPtr<Unit> API::uploadDiffSummary(const JSONArray& changes, const SHA& from, const SHA& to,
                                                const std::string& branch, const std::string& projectId,
                                                const std::string& trailers) {
    Json body = {{"a", from.rawValue},
                 {"b", to.rawValue},
                 {"branch", branch},
                 {"messageTrailers", trailers},
                 {"changes", Json(changes)}};
    return runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = diffsPath(projectId), .method = APIMethod::post, .parameters = std::nullopt,
        .payload = std::move(body)}));
}

ResultOperationPtr<Unit> API::uploadNiceDiff(const URL& file, const SHA& from, const SHA& to, const std::string& path,
                                             const std::string& projectId) {
    std::string endpoint = diffPath(projectId, to, from) + "/" + pathSegment(path) + "/diff";
    auto compress = fundix::BlockResultOperation<std::string>::make("compress diff", [file] {
        return gzipFile(file);
    });
    std::weak_ptr<API> weak = weak_from_this();
    return compress->then([weak, endpoint](const std::string& compressed) -> ResultOperationPtr<Unit> {
        auto api = weak.lock();
        if (!api) return ResultOperation<Unit>::fail(fundix::RunError::cancelled());
        return api->runRequest(std::make_shared<UploadDataRequest>(endpoint, compressed, APIMethod::post, "application/nicegz"));
    });
}

ResultOperationPtr<Unit> API::uploadPreviews(const tessel::SummaryItem& item, const URL& previewsContainer,
                                             const std::string& filePath, const SHA& from, const SHA& to,
                                             const std::string& projectId) {
    // Checked before anything is sent: a summary without a type would follow images already uploaded.
    if (!item.itemType)
        return ResultOperation<Unit>::fail(fundix::RunError::message("Cannot upload the previews of an item without a type"));
    const std::vector<tessel::SummaryItem::Preview> previews = item.previews.value_or(std::vector<tessel::SummaryItem::Preview>{});
    const std::string filePathBase = diffPath(projectId, to, from) + "/" + pathSegment(filePath) + "/";
    std::vector<fundix::OperationPtr> uploads;
    Json previewList = Json::array();
    for (const auto& preview : previews) {
        std::optional<URL> image;
        try {
            // Names from the diff tool's output: each must be one plain segment inside the folder.
            image = preview.url(previewsContainer);
        } catch (...) {
            return ResultOperation<Unit>::fail(Error::current());
        }
        std::string endpoint = filePathBase + pathSegment(preview.rev) + "/" + pathSegment(preview.file);
        uploads.push_back(runRequest(std::make_shared<UploadFileRequest>(endpoint, *image)));
        previewList.push_back(fundix::toJson(preview));
    }
    Json summary = {{"path", filePath},
                    {"type", std::string(tessel::rawValue(*item.itemType))},
                    {"id", item.id},
                    {"previews", std::move(previewList)}};
    std::string summaryPath = "/api/v2/projects/" + pathSegment(projectId) + "/diffs/" + pathSegment(to.rawValue) + "/" +
                              pathSegment(from.rawValue) + "/summary";
    auto group = fundix::GroupVoidOperation::make(std::move(uploads), nullptr, "group", -1);
    std::weak_ptr<API> weak = weak_from_this();
    return group->then([weak, summaryPath, summary = std::move(summary)](const Unit&) -> ResultOperationPtr<Unit> {
        auto api = weak.lock();
        if (!api) return ResultOperation<Unit>::fail(fundix::RunError::cancelled());
        return api->runRequest(std::make_shared<SimpleRequest>(RequestArguments{
            .endpoint = summaryPath, .method = APIMethod::put, .parameters = std::nullopt, .payload = summary}));
    });
}

ResultOperationPtr<Unit> API::reloadDiff(const SHA& revision, const std::optional<SHA>& oldRevision,
                                         const std::string& projectId) {
    return runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = diffPath(projectId, revision, oldRevision), .method = APIMethod::put, .parameters = std::nullopt,
        .payload = Json{{"regenerate", true}}}));
}

ResultOperationPtr<JSONObject> API::loadDiff(const SHA& revision, const std::optional<SHA>& oldRevision,
                                             const std::string& projectId) {
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = diffPath(projectId, revision, oldRevision), .method = APIMethod::get,
        .parameters = Json{{"issues", true}, {"mergeDiffDesigns", true}}, .payload = std::nullopt});
    return runRequest(request)->thenConvert([](const JSONObject& diff) -> JSONObject {
        auto status = diff.find("status");
        if (status == diff.end() || !status->is_string()) throw DiffLoadError::notReady();
        auto known = tessel::diffStatusFromRawValue(status->get<std::string>());
        if (!known) throw DiffLoadError::notReady();
        if (diff.contains("error")) throw DiffLoadError::failedToGenerate();
        switch (*known) {
            case tessel::DiffStatus::new_:
            case tessel::DiffStatus::queued:
            case tessel::DiffStatus::processing: throw DiffLoadError::notReady();
            case tessel::DiffStatus::ready: return diff;
            default: throw DiffLoadError::failedToGenerate();
        }
    });
}

}  // namespace tesselapi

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

}  // namespace

std::string detail::readWholeFile(const URL& file) {
    int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw unreadableFile(errno, file);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int code = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        throw unreadableFile(code, file);
    }
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            throw unreadableFile(code, file);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

namespace {

// One gzip stream at zlib's default level.
std::string gzipCompress(const std::string& bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw fundix::RunError::message("Cannot start compressing the diff");
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw fundix::RunError::message("Cannot compress the diff");
    return out;
}

}  // namespace

ResultOperationPtr<Unit> API::deleteDiff(const SHA& fromA, const SHA& toB, const std::string& projectId) {
    return runRequest(std::make_shared<SimpleRequest>(diffPath(projectId, toB, fromA), APIMethod::delete_,
                                                      Json{{"include", "all"}}));
}

ResultOperationPtr<Unit> API::uploadDiffSummary(const JSONArray& changes, const SHA& from, const SHA& to,
                                                const std::string& branch, const std::string& projectId,
                                                const std::string& trailers) {
    Json body = {{"a", from.rawValue},
                 {"b", to.rawValue},
                 {"branch", branch},
                 {"messageTrailers", trailers},
                 {"changes", Json(changes)}};
    return runRequest(std::make_shared<SimpleRequest>(diffsPath(projectId), APIMethod::post, std::nullopt,
                                                      BaseRequest::defaultJSONHeaders(), std::move(body)));
}

ResultOperationPtr<Unit> API::uploadNiceDiff(const URL& file, const SHA& from, const SHA& to, const std::string& path,
                                             const std::string& projectId) {
    std::string endpoint = diffPath(projectId, to, from) + "/" + pathSegment(path) + "/diff";
    auto compress = fundix::BlockResultOperation<std::string>::make("compress diff", [file] {
        return gzipCompress(detail::readWholeFile(file));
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
        return api->runRequest(std::make_shared<SimpleRequest>(summaryPath, APIMethod::put, std::nullopt,
                                                               BaseRequest::defaultJSONHeaders(), summary));
    });
}

ResultOperationPtr<Unit> API::reloadDiff(const SHA& revision, const std::optional<SHA>& oldRevision,
                                         const std::string& projectId) {
    return runRequest(std::make_shared<SimpleRequest>(diffPath(projectId, revision, oldRevision), APIMethod::put,
                                                      std::nullopt, BaseRequest::defaultJSONHeaders(),
                                                      Json{{"regenerate", true}}));
}

ResultOperationPtr<JSONObject> API::loadDiff(const SHA& revision, const std::optional<SHA>& oldRevision,
                                             const std::string& projectId) {
    auto request = std::make_shared<DictionaryRequest>(diffPath(projectId, revision, oldRevision), APIMethod::get,
                                                       Json{{"issues", true}, {"mergeDiffDesigns", true}});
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

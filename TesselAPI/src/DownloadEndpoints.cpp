// A document of a project at a revision, fetched through a one-time web token, and requests to a
// service address that the host holds as a URL.
#include "tesselapi/API.h"

namespace tesselapi {

using fundix::Json;
using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::RunError;
using fundix::Unit;
using fundix::URL;

namespace {

// The base URL's scheme, user, host and port: the service itself.
std::string serviceOriginOf(const URL& base) {
    std::string origin = base.scheme() + "://";
    if (base.user()) origin += *base.user() + "@";
    origin += base.host().find(':') != std::string::npos ? "[" + base.host() + "]" : base.host();
    if (base.port()) origin += ":" + std::to_string(*base.port());
    return origin;
}

// A decoded path written again segment by segment, so that nothing in it can name another host or
// climb out of its place ("//host/x" stays a path, ".." a name).
std::string reencodedPath(const std::string& decoded) {
    std::string out;
    std::size_t start = decoded.empty() || decoded.front() != '/' ? 0 : 1;
    for (;;) {
        std::size_t end = decoded.find('/', start);
        out += "/" + pathSegment(std::string_view(decoded).substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

ResultOperationPtr<URL> API::download(const std::string& sketchAtPath, const fundix::SHA& revision,
                                      const std::string& projectId) {
    return download(sketchAtPath, projectId, revision.rawValue);
}

ResultOperationPtr<URL> API::download(const std::string& filePath, const std::string& projectId,
                                      const std::string& revision) {
    std::weak_ptr<API> weak = weak_from_this();
    return auths()->chain([weak, filePath, projectId, revision](const std::string& token) -> ResultOperationPtr<URL> {
        auto api = weak.lock();
        if (!api) return ResultOperation<URL>::fail(RunError::cancelled());
        const std::string tokenSegment = pathSegment(token);
        auto request = std::make_shared<DownloadRequest>(RequestArguments{
            .endpoint = "/download/" + tokenSegment + "/sketch/" + pathSegment(projectId) + "/" + pathSegment(revision) + "/" +
                        pathSegment(filePath),
            .method = APIMethod::get,
            .parameters = Json{{"status", "true"}},
            .payload = std::nullopt});
        request->markSecretPathSegment(tokenSegment);
        return api->runRequest(request);
    });
}

ResultOperationPtr<Unit> API::performCommon(const URL& url) {
    std::optional<JSONObject> parameters;
    for (const fundix::QueryItem& item : url.queryItems()) {
        if (!parameters) parameters = Json::object();
        (*parameters)[item.name] = item.value.value_or("");
    }
    // Absolute, on the service's own origin: only the path and query of `url` are taken from it.
    std::string endpoint = serviceOriginOf(context_->baseURL()) + reencodedPath(url.path());
    return runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = std::move(endpoint), .method = APIMethod::post, .parameters = std::move(parameters),
        .payload = std::nullopt}));
}

}  // namespace tesselapi

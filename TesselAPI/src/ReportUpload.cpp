// Error reports: the service hands out an upload address, and the archive goes there.
#include "tesselapi/API.h"
#include "WholeFile.h"

namespace tesselapi {

using fundix::Json;
using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::Unit;

ResultOperationPtr<Unit> API::uploadReportArchive(const fundix::URL& url) {
    // Read once, now: later changes to the file are not sent.
    std::shared_ptr<const std::string> bytes;
    try {
        bytes = std::make_shared<const std::string>(detail::readWholeFile(url));
    } catch (...) {
        return ResultOperation<Unit>::fail(fundix::RunError::message("Cannot read report from file system"));
    }
    Json body = {{"filename", url.lastPathComponent()}, {"contentType", "application/zip"}};
    auto ask = runRequest(std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = "/api/v2/errors/url", .method = APIMethod::post, .parameters = std::nullopt,
        .payload = std::move(body)}));
    std::weak_ptr<API> weak = weak_from_this();
    return ask->then([weak, bytes](const JSONObject& answer) -> ResultOperationPtr<Unit> {
        auto address = answer.find("url");
        if (address == answer.end() || !address->is_string())
            return ResultOperation<Unit>::fail(fundix::RunError::message("Invalid response received"));
        auto api = weak.lock();
        if (!api) return ResultOperation<Unit>::fail(fundix::RunError::cancelled());
        // Another host, without the user's token; the request operation accepts only http(s) addresses.
        return api->runRequest(std::make_shared<UploadDataRequest>(address->get<std::string>(), *bytes,
                                                                   "application/zip", false));
    });
}

}  // namespace tesselapi

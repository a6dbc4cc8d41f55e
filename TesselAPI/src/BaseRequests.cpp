#include "tesselapi/BaseRequests.h"

#include <cstdio>
#include <cstdlib>

#include <fundix/Coding.h>
#include <fundix/Redaction.h>
#include <fundix/Text.h>

namespace tesselapi {

using fundix::Json;

std::string pathSegment(std::string_view piece) {
    std::string segment = fundix::encodeURIComponent(piece, false);
    if (segment == "." || segment == "..") {
        std::string escaped;
        for (std::size_t i = 0; i < segment.size(); ++i) escaped += "%2E";
        return escaped;
    }
    return segment;
}

std::string_view rawValue(APIMethod method) {
    switch (method) {
        case APIMethod::get: return "get";
        case APIMethod::post: return "post";
        case APIMethod::put: return "put";
        case APIMethod::delete_: return "delete";
    }
    return "get";
}

std::optional<APIMethod> apiMethod(std::string_view raw) {
    for (APIMethod m : {APIMethod::get, APIMethod::post, APIMethod::put, APIMethod::delete_})
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

std::string httpToken(APIMethod method) {
    std::string token(rawValue(method));
    for (char& c : token) c = static_cast<char>(c - 'a' + 'A');
    return token;
}

namespace {

// The whole body as JSON: an object or an array, anything else fails as the reader's error.
Json readJSON(const std::string& data) {
    Json json;
    try {
        json = fundix::parseJson(data);
    } catch (const nlohmann::json::exception& e) {
        throw fundix::DecodingError(fundix::DecodingError::Kind::dataCorrupted, {},
                                    "The given data was not valid JSON. " + fundix::jsonExceptionText(e));
    }
    if (!json.is_object() && !json.is_array())
        throw fundix::DecodingError(fundix::DecodingError::Kind::dataCorrupted, {},
                                    "The given data was not valid JSON. Top-level value is neither an object nor an array.");
    return json;
}

bool isArrayOfObjects(const Json& json) {
    if (!json.is_array()) return false;
    for (const Json& element : json)
        if (!element.is_object()) return false;
    return true;
}

}  // namespace

BaseRequest::BaseRequest(std::optional<std::string> endpoint, APIMethod method, std::optional<JSONObject> parameters,
                         Headers headers, std::optional<JSONObject> payload, bool userRequired)
    : endpoint_(std::move(endpoint)),
      method_(method),
      parameters_(std::move(parameters)),
      payload_(std::move(payload)),
      headers_(std::move(headers)),
      userRequired_(userRequired) {}

BaseRequest::~BaseRequest() = default;

Headers BaseRequest::defaultJSONHeaders() { return {{"Content-Type", "application/json"}}; }

std::optional<JSONObject> BaseRequest::parameters() const {
    std::lock_guard lock(mutex_);
    return parameters_;
}

void BaseRequest::setParameters(std::optional<JSONObject> parameters) {
    std::lock_guard lock(mutex_);
    parameters_ = std::move(parameters);
}

std::optional<std::string> BaseRequest::body() const {
    if (!payload_) return std::nullopt;
    // Throws the writer's type error for text that is not UTF-8.
    return payload_->dump();
}

std::string BaseRequest::loggableEndpoint() const {
    std::string text = endpoint_.value_or("");
    for (const std::string& segment : secretSegments_) {
        if (segment.empty()) continue;
        for (std::size_t at = text.find(segment); at != std::string::npos; at = text.find(segment, at)) {
            text.replace(at, segment.size(), "<redacted>");
            at += 10;
        }
    }
    return text;
}

std::vector<std::string> BaseRequest::secrets() const {
    std::vector<std::string> found;
    for (const std::string& segment : secretSegments_) {
        found.push_back(segment);
        if (auto decoded = fundix::removingPercentEncoding(segment)) found.push_back(*decoded);
    }
    if (payload_)
        for (auto& value : fundix::secretValues(*payload_)) found.push_back(std::move(value));
    for (const auto& [name, value] : headers_) {
        if (!fundix::isSecretKey(name)) continue;
        found.push_back(value);
        if (auto space = value.find(' '); space != std::string::npos) found.push_back(value.substr(space + 1));
    }
    return found;
}

static_assert(WithResponseType<SimpleRequest> && WithResponseType<DictionaryRequest> && WithResponseType<ArrayRequest> &&
              WithResponseType<DownloadRequest> && WithResponseType<PageRequest> && WithResponseType<UploadDataRequest> &&
              WithResponseType<UploadFileRequest> && !WithResponseType<BaseRequest>);

SimpleRequest::SimpleRequest(RequestArguments a)
    : BaseRequest(std::move(*a.endpoint), a.method, std::move(*a.parameters), std::move(a.headers), std::move(*a.payload),
                  a.userRequired) {}

SimpleRequest::ResponseType SimpleRequest::parse(const std::string&) const { return {}; }

DictionaryRequest::DictionaryRequest(RequestArguments a)
    : BaseRequest(std::move(*a.endpoint), a.method, std::move(*a.parameters), std::move(a.headers), std::move(*a.payload),
                  a.userRequired) {}

DictionaryRequest::ResponseType DictionaryRequest::parse(const std::string& data) const {
    Json json = readJSON(data);
    if (!json.is_object()) return Json::object();
    auto inner = json.find("data");
    if (inner != json.end() && inner->is_object()) return *inner;
    return json;
}

ArrayRequest::ArrayRequest(RequestArguments a)
    : BaseRequest(std::move(*a.endpoint), a.method, std::move(*a.parameters), std::move(a.headers), std::move(*a.payload),
                  a.userRequired) {}

ArrayRequest::ResponseType ArrayRequest::parse(const std::string& data) const {
    Json json = readJSON(data);
    if (!json.is_object()) return {};
    auto inner = json.find("data");
    if (inner == json.end() || !isArrayOfObjects(*inner)) return {};
    return JSONArray(inner->begin(), inner->end());
}

DownloadRequest::DownloadRequest(RequestArguments a)
    : BaseRequest(std::move(*a.endpoint), a.method, std::move(*a.parameters), std::move(a.headers), std::move(*a.payload),
                  a.userRequired) {}

DownloadRequest::ResponseType DownloadRequest::parse(const std::string&) const {
    std::fputs("shouldn't be here\n", stderr);
    std::abort();
}

PageRequest::PageRequest(PageRequestArguments a)
    : BaseRequest(std::move(*a.endpoint), a.method, std::nullopt, defaultJSONHeaders(), std::move(*a.payload), a.userRequired),
      requestParameters_(std::move(*a.parameters)) {}

std::optional<JSONObject> PageRequest::parameters() const {
    std::lock_guard lock(mutex_);
    Json merged = Json::object();
    if (requestParameters_ && requestParameters_->is_object())
        for (const auto& [key, value] : requestParameters_->items()) merged[key] = value;
    if (offset_ && offset_->is_object())
        for (const auto& [key, value] : offset_->items()) merged[key] = value;
    return merged;
}

void PageRequest::setParameters(std::optional<JSONObject>) {}

std::optional<JSONObject> PageRequest::offset() const {
    std::lock_guard lock(mutex_);
    return offset_;
}

void PageRequest::setOffset(std::optional<JSONObject> offset) {
    std::lock_guard lock(mutex_);
    offset_ = std::move(offset);
}

PageRequest::ResponseType PageRequest::parse(const std::string& data) const {
    Json json = readJSON(data);
    Json top = json.is_object() ? json : Json::object();
    Json inner = top.contains("data") && top["data"].is_object() ? top["data"] : Json::object();
    PageResponse page;
    if (auto next = inner.find("next"); next != inner.end() && next->is_object()) page.nextOffset = *next;
    if (auto values = inner.find("values"); values != inner.end()) {
        if (isArrayOfObjects(*values))
            page.values.assign(values->begin(), values->end());
        else if (values->is_object())
            page.values.push_back(*values);
    }
    return page;
}

UploadDataRequest::UploadDataRequest(std::optional<std::string> endpoint, std::string uploadData, APIMethod method,
                                     const std::string& contentType, bool userRequired)
    : BaseRequest(std::move(endpoint), method, std::nullopt, Headers{{"Content-Type", contentType}}, std::nullopt,
                  userRequired),
      uploadData_(std::move(uploadData)) {}

UploadDataRequest::ResponseType UploadDataRequest::parse(const std::string&) const { return {}; }

UploadFileRequest::UploadFileRequest(std::optional<std::string> endpoint, fundix::URL url, bool userRequired)
    : BaseRequest(std::move(endpoint), APIMethod::post, std::nullopt, Headers{}, std::nullopt, userRequired),
      url_(std::move(url)) {}

UploadFileRequest::ResponseType UploadFileRequest::parse(const std::string&) const { return {}; }

}  // namespace tesselapi

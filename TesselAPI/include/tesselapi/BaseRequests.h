#pragma once
// Request descriptions: where a call of the web service goes, with what, and how its answer becomes
// the call's value. A description does no input or output; it is shared between the operation that
// sends it and the operation's retry copies.

#include <concepts>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Error.h>
#include <fundix/OperationResult.h>
#include <fundix/Required.h>
#include <fundix/URL.h>

namespace tesselapi {

// A JSON object (`Json` holding an object) and a list of such objects, crossing the client's boundary
// uninterpreted.
using JSONObject = fundix::Json;
using JSONArray = std::vector<fundix::Json>;
using Headers = std::map<std::string, std::string>;

// An identifier or name as one path segment of an endpoint: percent-encoded (a "/", "?", "#" or "%"
// inside stays in the segment), and a segment of dots escaped so that resolving the endpoint cannot
// climb out of its place. Ordinary identifiers and hexadecimal revisions are unchanged.
std::string pathSegment(std::string_view piece);

enum class APIMethod { get, post, put, delete_ };
// "get", "post", "put", "delete".
std::string_view rawValue(APIMethod method);
// Only the lower-case raw values give a method.
std::optional<APIMethod> apiMethod(std::string_view raw);
// The token on the wire: "GET", "POST", "PUT", "DELETE".
std::string httpToken(APIMethod method);

class BaseRequest {
public:
    BaseRequest(std::optional<std::string> endpoint, APIMethod method, std::optional<JSONObject> parameters,
                Headers headers, std::optional<JSONObject> payload, bool userRequired);
    virtual ~BaseRequest();
    BaseRequest(const BaseRequest&) = delete;
    BaseRequest& operator=(const BaseRequest&) = delete;

    // "Content-Type": "application/json".
    static Headers defaultJSONHeaders();

    const std::optional<std::string>& endpoint() const { return endpoint_; }
    APIMethod method() const { return method_; }
    // The query parameters; written into the URL's query for every method.
    virtual std::optional<JSONObject> parameters() const;
    virtual void setParameters(std::optional<JSONObject> parameters);
    const std::optional<JSONObject>& payload() const { return payload_; }
    const Headers& headers() const { return headers_; }
    bool userRequired() const { return userRequired_; }

    virtual bool isDownload() const { return false; }
    virtual bool isUpload() const { return false; }
    virtual std::optional<fundix::URL> uploadFileURL() const { return std::nullopt; }
    // The body bytes: the payload as compact JSON, or none. Throws the JSON writer's error.
    virtual std::optional<std::string> body() const;

    // A body that holds a password, refresh token or client secret: the failure log line shows
    // "<redacted>" instead.
    void markBodySecret() { bodyIsSecret_ = true; }
    bool bodyIsSecret() const { return bodyIsSecret_; }
    // A path segment that is a one-time token: log lines and descriptions show "<redacted>" instead.
    void markSecretPathSegment(std::string segment) { secretSegments_.push_back(std::move(segment)); }
    // The endpoint as it may be shown ("" when absent).
    std::string loggableEndpoint() const;
    // What the request carries that no log line may show: its one-time path segments (also decoded),
    // the values under secret-bearing keys of its payload, its own "Authorization" header. An answer
    // that echoes any of them has it redacted before it is logged or kept in an error.
    std::vector<std::string> secrets() const;

protected:
    mutable std::mutex mutex_;

private:
    std::optional<std::string> endpoint_;
    APIMethod method_;
    std::optional<JSONObject> parameters_;
    std::optional<JSONObject> payload_;
    Headers headers_;
    bool userRequired_;
    bool bodyIsSecret_ = false;
    std::vector<std::string> secretSegments_;
};

// The arguments of a simple, dictionary, array or download description. The query parameters and the
// payload have no default: a call names them, `std::nullopt` where it sends none.
struct RequestArguments {
    fundix::Required<std::optional<std::string>> endpoint;
    APIMethod method = APIMethod::get;
    fundix::Required<std::optional<JSONObject>> parameters;
    Headers headers = BaseRequest::defaultJSONHeaders();
    fundix::Required<std::optional<JSONObject>> payload;
    bool userRequired = true;
};

// The arguments of a page description: its headers are always the JSON ones.
struct PageRequestArguments {
    fundix::Required<std::optional<std::string>> endpoint;
    APIMethod method = APIMethod::get;
    fundix::Required<std::optional<JSONObject>> parameters;  // kept as the request parameters
    fundix::Required<std::optional<JSONObject>> payload;
    bool userRequired = true;
};

// A concrete description: it names the value type of a successful call (`ResponseType`) and turns a
// status 200 body into it with `parse(data)`, which throws the JSON reader's error for a body that is
// no JSON object or array. Every subclass below is one; `BaseRequest` itself is not.
template <class R>
concept WithResponseType = requires(const R& request, const std::string& data) {
    typename R::ResponseType;
    { request.parse(data) } -> std::same_as<typename R::ResponseType>;
};

// The status counts, the body is ignored.
class SimpleRequest : public BaseRequest {
public:
    using ResponseType = fundix::Unit;
    explicit SimpleRequest(RequestArguments arguments);
    ResponseType parse(const std::string& data) const;
};

// {"data": {...}} gives the inner object; another object gives itself; an array gives {}.
class DictionaryRequest : public BaseRequest {
public:
    using ResponseType = JSONObject;
    explicit DictionaryRequest(RequestArguments arguments);
    ResponseType parse(const std::string& data) const;
};

// {"data": [objects]} gives the list; any other shape the empty list.
class ArrayRequest : public BaseRequest {
public:
    using ResponseType = JSONArray;
    explicit ArrayRequest(RequestArguments arguments);
    ResponseType parse(const std::string& data) const;
};

// The answer lands in a file, whose URL is the value; the caller owns the file.
class DownloadRequest : public BaseRequest {
public:
    using ResponseType = fundix::URL;
    explicit DownloadRequest(RequestArguments arguments);
    bool isDownload() const override { return true; }
    // Never reached: the file is the value.
    [[noreturn]] ResponseType parse(const std::string& data) const;
};

struct PageResponse {
    JSONArray values;
    std::optional<JSONObject> nextOffset;
    friend bool operator==(const PageResponse&, const PageResponse&) = default;
};

// One page of a list; `offset` says which (as the previous page handed it out).
class PageRequest : public BaseRequest {
public:
    using Response = PageResponse;
    using ResponseType = PageResponse;
    explicit PageRequest(PageRequestArguments arguments);
    // The request parameters with the offset's entries over them; always present.
    std::optional<JSONObject> parameters() const override;
    // Has no effect: a page's parameters come from its request parameters and offset.
    void setParameters(std::optional<JSONObject> parameters) override;
    const std::optional<JSONObject>& requestParameters() const { return requestParameters_; }
    std::optional<JSONObject> offset() const;
    void setOffset(std::optional<JSONObject> offset);
    ResponseType parse(const std::string& data) const;

private:
    std::optional<JSONObject> requestParameters_;
    std::optional<JSONObject> offset_;
};

// Sends bytes as they are, with the one "Content-Type" given.
class UploadDataRequest : public BaseRequest {
public:
    using ResponseType = fundix::Unit;
    UploadDataRequest(std::optional<std::string> endpoint, std::string uploadData, APIMethod method,
                      const std::string& contentType, bool userRequired = true);
    UploadDataRequest(std::optional<std::string> endpoint, std::string uploadData, const std::string& contentType,
                      bool userRequired = true)
        : UploadDataRequest(std::move(endpoint), std::move(uploadData), APIMethod::put, contentType, userRequired) {}
    const std::string& uploadData() const { return uploadData_; }
    std::optional<std::string> body() const override { return uploadData_; }
    ResponseType parse(const std::string& data) const;

private:
    std::string uploadData_;
};

// POSTs a file, streamed from the disk, with no content type.
class UploadFileRequest : public BaseRequest {
public:
    using ResponseType = fundix::Unit;
    UploadFileRequest(std::optional<std::string> endpoint, fundix::URL url, bool userRequired = true);
    const fundix::URL& url() const { return url_; }
    bool isUpload() const override { return true; }
    std::optional<fundix::URL> uploadFileURL() const override { return url_; }
    ResponseType parse(const std::string& data) const;

private:
    fundix::URL url_;
};

}  // namespace tesselapi

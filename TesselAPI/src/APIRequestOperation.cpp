#include "tesselapi/APIRequestOperation.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <openssl/evp.h>

#include <fundix/Coding.h>
#include <fundix/Log.h>
#include <fundix/Redaction.h>
#include <fundix/Text.h>
#include <fundix/URLReference.h>
#include <tesselmodel/APIResponseError.h>

#include "tesselapi/APIRequestError.h"

namespace tesselapi::detail {

using fundix::Error;
using fundix::Json;
using fundix::URL;

namespace {

// A header that would end the line early or hide another header.
bool splitsHeader(std::string_view text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return true;
    return false;
}

bool validHeaderName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == ':') return false;
    }
    return true;
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A parameter value as the query shows it: strings as they are, numbers and Booleans as JSON writes them.
std::string queryText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    return value.dump();
}

bool sameOrigin(const URL& a, const URL& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(std::max(0, n)));
    return out;
}

std::optional<std::string> readWholeFile(const URL& file) {
    std::ifstream in(file.path(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

}  // namespace

PreparedRequest prepareRequest(const BaseRequest& request, const URL& baseURL, const std::string& userAgent,
                               const std::optional<tessel::Token>& token) {
    std::optional<URL> url = request.endpoint() ? fundix::resolveReference(*request.endpoint(), baseURL) : std::optional<URL>(baseURL);
    // libcurl would read or write other schemes ("file:" among them).
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty())
        throw APIRequestError::invalidUrl();
    if (auto parameters = request.parameters()) {
        std::vector<fundix::QueryItem> items;
        if (parameters->is_object())
            for (const auto& [key, value] : parameters->items()) items.push_back({key, queryText(value)});
        url = fundix::replacingQuery(*url, items);
    }
    url = url->withFragment(std::nullopt);

    PreparedRequest prepared{HTTPRequest{*url}, std::nullopt};
    prepared.http.method = httpToken(request.method());
    std::optional<std::string> existingAgent;
    for (const auto& [name, value] : request.headers()) {
        if (!validHeaderName(name) || splitsHeader(value)) throw APIRequestError::invalidHeader(name);
        if (lowercase(name) == "user-agent") {
            existingAgent = existingAgent ? *existingAgent + ", " + value : value;
            continue;
        }
        // A credential of the description's own goes no further than the token does.
        if (lowercase(name) == "authorization" && !sameOrigin(*url, baseURL)) continue;
        prepared.http.headers.emplace_back(name, value);
    }
    // The token goes only to the service itself, never to another host an endpoint names.
    if (token && sameOrigin(*url, baseURL)) {
        if (splitsHeader(token->token())) throw APIRequestError::invalidHeader("Authorization");
        prepared.http.headers.emplace_back("Authorization", "Bearer " + token->token());
    }
    if (splitsHeader(userAgent)) throw APIRequestError::invalidHeader("User-Agent");
    prepared.http.headers.emplace_back("User-Agent", existingAgent ? *existingAgent + ", " + userAgent : userAgent);
    prepared.body = request.body();
    prepared.http.body = prepared.body;
    prepared.http.timeout = std::chrono::seconds(60);
    return prepared;
}

std::shared_ptr<SessionTask> makeTransfer(
    const BaseRequest& request, URLSession& session, HTTPRequest http,
    std::function<void(std::optional<AnswerBody>, std::optional<HTTPResponse>, std::optional<Error>)> completion) {
    if (request.isDownload()) {
        return session.downloadTask(std::move(http), [completion](std::optional<URL> file, std::optional<HTTPResponse> response,
                                                                   std::optional<Error> error) {
            std::optional<AnswerBody> body;
            if (file) body = AnswerBody::second(std::move(*file));
            completion(std::move(body), std::move(response), std::move(error));
        });
    }
    auto onData = [completion](std::optional<std::string> data, std::optional<HTTPResponse> response,
                               std::optional<Error> error) {
        std::optional<AnswerBody> body;
        if (data) body = AnswerBody::first(std::move(*data));
        completion(std::move(body), std::move(response), std::move(error));
    };
    if (request.isUpload() && request.uploadFileURL()) {
        http.body.reset();
        return session.uploadTask(std::move(http), *request.uploadFileURL(), std::move(onData));
    }
    return session.dataTask(std::move(http), std::move(onData));
}

Answer handleAnswer(const BaseRequest& request, std::optional<AnswerBody> body, const std::optional<HTTPResponse>& response,
                    const std::optional<Error>& transferError, const std::optional<std::string>& requestBody,
                    const std::vector<std::string>& secrets) {
    auto fail = [&](Error error) {
        if (body && body->ifSecond()) removeFile(*body->ifSecond());
        return Answer{std::nullopt, std::move(error)};
    };
    if (transferError) return fail(*transferError);
    if (!response) return fail(APIRequestError::invalidResponse());
    if (!body) return fail(APIRequestError::invalidData());
    const long status = response->statusCode;
    if (status == 200) return Answer{std::move(body), std::nullopt};

    std::string errorBody;
    if (const std::string* bytes = body->ifFirst()) {
        errorBody = *bytes;
    } else if (auto contents = readWholeFile(*body->ifSecond())) {
        errorBody = std::move(*contents);
    } else {
        errorBody = "{\"status\": " + std::to_string(status) + ", \"message\": \"Unexpected status code " +
                    std::to_string(status) + "\"}";
    }
    std::optional<Error> error;
    try {
        auto record = fundix::decodeFromString<tessel::APIResponseError>(errorBody);
        // Its texts reach log lines and dialogs: what the request carried stays out of them.
        const auto redacted = [&](const std::optional<std::string>& text) -> std::optional<std::string> {
            if (!text) return std::nullopt;
            return fundix::redactSecrets(*text, secrets);
        };
        error = Error(tessel::APIResponseError(record.status(), record.serviceCode(), *redacted(record.message()), record.error(),
                                               redacted(record.descr()),
                                               fundix::isValidUTF8(errorBody) ? redacted(errorBody) : std::nullopt));
    } catch (...) {
        error = Error::current();
    }
    auto logger = fundix::defaultLogger();
    if (logger && logger->isEnabled(fundix::LogLevel::error)) {
        const auto shown = [&](const std::string& text) { return fundix::redactSecrets(fundix::redactSecretValues(text), secrets); };
        std::string requestText = "nil";
        if (request.bodyIsSecret() && requestBody)
            requestText = std::string(fundix::redactedText);
        else if (requestBody && fundix::isValidUTF8(*requestBody))
            requestText = shown(*requestBody);
        std::string answerText = shown(errorBody);
        if (!fundix::isValidUTF8(answerText)) answerText = base64(answerText);
        std::string endpoint = request.endpoint() ? request.loggableEndpoint() : "???";
        fundix::log(*error, "API Request: " + requestText + "\nAPI Response (" + std::to_string(status) + "): " + answerText +
                                " for " + httpToken(request.method()) + " " + endpoint);
    }
    return fail(*error);
}

std::string takeFile(const URL& file) {
    auto contents = readWholeFile(file);
    removeFile(file);
    if (!contents) throw fundix::GenericError("Cannot read the downloaded file");
    return *contents;
}

void removeFile(const URL& file) { ::unlink(file.path().c_str()); }

void logFailure(const Error& error) { fundix::log(error); }

}  // namespace tesselapi::detail

// The service's public configuration, asked with the client's own identifier and secret.
#include "tesselapi/API.h"

namespace tesselapi {

using fundix::Json;
using fundix::ResultOperationPtr;
using tessel::VCSProvider;

namespace {

std::shared_ptr<DictionaryRequest> configRequest(const std::string& clientId, const std::string& clientSecret) {
    // Asked without a signed-in user, since the login choices are needed before anyone has signed
    // in. The body holds the client secret, hence the mark below.
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = "/api/config/public", .method = APIMethod::post, .parameters = std::nullopt,
        .payload = Json{{"clientId", clientId}, {"clientSecret", clientSecret}}, .userRequired = false});
    request->markBodySecret();
    return request;
}

// A member that is an object of objects, else an empty map: one misshapen entry voids the section.
Json sectionOf(const JSONObject& answer, const char* key) {
    auto section = answer.find(key);
    if (section == answer.end() || !section->is_object()) return Json::object();
    for (const auto& [name, entry] : section->items())
        if (!entry.is_object()) return Json::object();
    // This is a copy, so callers may keep it after the answer is gone.
    return *section;
}

// Only the Boolean true counts; a number is not a Boolean here.
bool isEnabledEntry(const Json& section, const std::string& key) {
    // Entries must be objects, as `sectionOf` ensures, because the inner `find` looks for a
    // member. An entry with "isEnabled" set to 1 gives false, as does one without the member.
    auto entry = section.find(key);
    if (entry == section.end()) return false;
    auto enabled = entry->find("isEnabled");
    return enabled != entry->end() && enabled->is_boolean() && enabled->get<bool>();
}

}  // namespace

std::set<VCSProvider> API::loginProviders(const JSONObject& answer) {
    // The service's own provider is in the set from the start, so an empty or misshapen answer
    // still leaves one choice. Keys that name no known provider are skipped.
    std::set<VCSProvider> providers{VCSProvider::tessel};
    Json oauth = sectionOf(answer, "oauth");
    for (const auto& [key, entry] : oauth.items())
        if (auto provider = tessel::fromRawValue<VCSProvider>(key); provider && isEnabledEntry(oauth, key))
            providers.insert(*provider);
    return providers;
}

std::set<VCSProvider> API::storageProviders(const JSONObject& answer) {
    std::set<VCSProvider> providers{VCSProvider::tessel};
    Json oauth = sectionOf(answer, "oauth");
    Json storage = sectionOf(answer, "providers");
    // A provider must be enabled in both sections. One that has true under "providers" but is
    // missing or off under "oauth" is left out.
    for (const auto& [key, entry] : storage.items())
        if (auto provider = tessel::fromRawValue<VCSProvider>(key);
            provider && isEnabledEntry(storage, key) && isEnabledEntry(oauth, key))
            providers.insert(*provider);
    return providers;
}

ResultOperationPtr<tessel::ConfigResponse> API::config() {
    return runRequest(configRequest(clientId_, clientSecret_))->thenConvert([](const JSONObject& answer) {
        try {
            return fundix::fromJson<tessel::ConfigResponse>(answer);
        } catch (const fundix::DecodingError&) {
            // Callers get one plain message instead of the decoder's details.
            throw fundix::RunError::message("Could not parse config");
        }
    });
}

ResultOperationPtr<std::set<VCSProvider>> API::enabledLoginProviders() {
    return runRequest(configRequest(clientId_, clientSecret_))->thenConvert(&API::loginProviders);
}

ResultOperationPtr<std::set<VCSProvider>> API::enabledStorageProviders() {
    // Each of these calls sends its own request; no answer is kept between them.
    return runRequest(configRequest(clientId_, clientSecret_))->thenConvert(&API::storageProviders);
}

}  // namespace tesselapi

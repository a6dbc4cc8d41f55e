#include "fundix/KeychainSecretService.h"

#include <array>
#include <memory>

// Collections by object path come from the part of libsecret marked unstable, unchanged for years.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "KeychainSupport.h"
#include "fundix/KeychainError.h"

namespace fundix {

namespace {

constexpr std::array<std::string_view, 19> schemaAttributes{
    keychainAttr::itemClass,      keychainAttr::account,        keychainAttr::securityDomain,
    keychainAttr::protocol,       keychainAttr::server,         keychainAttr::authType,
    keychainAttr::port,           keychainAttr::path,           keychainAttr::type,
    keychainAttr::label,          keychainAttr::comment,        keychainAttr::service,
    keychainAttr::applicationTag, keychainAttr::applicationLabel, keychainAttr::keyType,
    keychainAttr::keySizeInBits,  keychainAttr::effectiveKeySize, keychainAttr::accessGroup,
    keychainAttr::accessible,
};

// Every attribute is a string: numbers are already decimal text, and string matching is what lets
// other readers of the same items search them with any Secret Service tool.
const SecretSchema* schema() {
    static const SecretSchema value = [] {
        static const std::string name(keychainSchemaName);
        static std::array<std::string, schemaAttributes.size()> names;
        SecretSchema s{};
        s.name = name.c_str();
        s.flags = SECRET_SCHEMA_NONE;
        for (std::size_t i = 0; i < schemaAttributes.size(); ++i) {
            names[i] = schemaAttributes[i];
            s.attributes[i] = {names[i].c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
        }
        return s;
    }();
    return &value;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Turns a failed call into the layer's terms. Refusals the layer knows keep their status; anything
// else keeps the service's own message, which never holds secret data.
[[noreturn]] void fail(GError* raw, std::int32_t fallback = 0) {
    ErrorPtr error(raw);
    if (!error) throwKeychainError(fallback ? fallback : static_cast<std::int32_t>(KeychainError::errSecNotAvailable));
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED) throwKeychainError(KeychainError::errSecInteractionNotAllowed);
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) throwKeychainError(KeychainError::errSecItemNotFound);
    }
    if (g_dbus_error_is_remote_error(error.get())) {
        std::unique_ptr<gchar, decltype(&g_free)> name(g_dbus_error_get_remote_error(error.get()), g_free);
        std::string_view remote = name ? name.get() : "";
        if (remote == "org.freedesktop.Secret.Error.IsLocked") {
            throwKeychainError(KeychainError::errSecInteractionNotAllowed);
        }
        if (remote == "org.freedesktop.Secret.Error.NoSuchObject" || remote == "org.freedesktop.DBus.Error.UnknownObject" ||
            remote == "org.freedesktop.DBus.Error.UnknownMethod") {
            throwKeychainError(KeychainError::errSecItemNotFound);
        }
        if (remote == "org.freedesktop.DBus.Error.ServiceUnknown") throwKeychainError(KeychainError::errSecNotAvailable);
    }
    if (fallback) throwKeychainError(fallback);
    throw KeychainOperationError::invalidResult(error->message);
}

ObjectPtr<SecretService> connect() {
    GError* error = nullptr;
    auto* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) fail(error, KeychainError::errSecNotAvailable);
    return ObjectPtr<SecretService>(service);
}

// The collection named by an alias or a D-Bus object path; null when there is none.
ObjectPtr<SecretCollection> findCollection(SecretService* service, const std::string& keychain) {
    GError* error = nullptr;
    if (!keychain.starts_with('/')) {
        auto* collection = secret_collection_for_alias_sync(service, keychain.c_str(), SECRET_COLLECTION_NONE, nullptr, &error);
        if (error) fail(error);
        return ObjectPtr<SecretCollection>(collection);
    }
    // Loading the service's collection list would load every item of every collection, which races
    // with other programs changing items; a proxy on the path alone fails when there is no collection.
    auto* collection =
        secret_collection_new_for_dbus_path_sync(service, keychain.c_str(), SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) g_error_free(error);
    return ObjectPtr<SecretCollection>(collection);
}

ObjectPtr<SecretCollection> openCollection(SecretService* service, const std::optional<std::string>& keychain) {
    auto collection = findCollection(service, keychain.value_or(SECRET_COLLECTION_DEFAULT));
    if (!collection) throwKeychainError(keychain ? errSecNoSuchKeychain : KeychainError::errSecNotAvailable);
    return collection;
}

// A table that borrows the strings of `attributes`, which must outlive it.
HashTablePtr hashTable(const KeychainAttributes& attributes) {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [key, value] : attributes) {
        g_hash_table_insert(table.get(), const_cast<gchar*>(key.c_str()), const_cast<gchar*>(value.c_str()));
    }
    return table;
}

ValuePtr secretValue(const KeychainData& data) {
    auto contentType = keychain_detail::isValidUtf8(data) ? "text/plain" : "application/octet-stream";
    return ValuePtr(secret_value_new(data.data(), static_cast<gssize>(data.size()), contentType));
}

std::string displayLabel(const KeychainAttributes& attributes, const std::optional<KeychainAccess>& access) {
    if (access) return access->descriptor;
    for (auto key : {keychainAttr::label, keychainAttr::server, keychainAttr::service, keychainAttr::account,
                     keychainAttr::applicationLabel, keychainAttr::applicationTag}) {
        if (auto it = attributes.find(key); it != attributes.end()) return it->second;
    }
    return "Tessel keychain item";
}

class SecretServiceItem final : public KeychainItem {
public:
    explicit SecretServiceItem(SecretItem* item) : item_(item) {}

    KeychainItemContent content() const override {
        if (secret_item_get_locked(item_.get())) throwKeychainError(KeychainError::errSecInteractionNotAllowed);
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item_.get(), nullptr, &error)) fail(error);
        KeychainItemContent content;
        if (ValuePtr value{secret_item_get_secret(item_.get())}) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            content.data = KeychainData(bytes ? bytes : "", bytes ? length : 0);
        }
        HashTablePtr attributes(secret_item_get_attributes(item_.get()));
        GHashTableIter it;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&it, attributes.get());
        while (g_hash_table_iter_next(&it, &key, &value)) {
            std::string_view name = static_cast<const char*>(key);
            if (name == "xdg:schema") continue;
            content.attributes.emplace(name, static_cast<const char*>(value));
        }
        if (auto modified = secret_item_get_modified(item_.get())) {
            content.modified = keychainDateText(KeychainDate(std::chrono::seconds(static_cast<std::int64_t>(modified))));
        }
        return content;
    }

    void remove() override {
        GError* error = nullptr;
        if (!secret_item_delete_sync(item_.get(), nullptr, &error)) fail(error);
    }

    void setData(const KeychainData& data) override {
        GError* error = nullptr;
        auto value = secretValue(data);
        if (!secret_item_set_secret_sync(item_.get(), value.get(), nullptr, &error)) fail(error);
    }

private:
    ObjectPtr<SecretItem> item_;
};

std::vector<std::shared_ptr<KeychainItem>> wrap(GList* items) {
    std::vector<std::shared_ptr<KeychainItem>> out;
    for (GList* l = items; l; l = l->next) out.push_back(std::make_shared<SecretServiceItem>(SECRET_ITEM(l->data)));
    g_list_free(items);  // the wrappers own the references now
    return out;
}

class SecretServiceBackend final : public KeychainBackend {
public:
    void openKeychain(const std::string& keychain) override {
        auto service = connect();
        openCollection(service.get(), keychain);
    }

    std::vector<std::shared_ptr<KeychainItem>> search(const KeychainAttributes& match,
                                                      const std::optional<std::string>& keychain) override {
        auto service = connect();
        auto table = hashTable(match);
        GError* error = nullptr;
        GList* items = nullptr;
        if (keychain) {
            auto collection = openCollection(service.get(), keychain);
            items = secret_collection_search_sync(collection.get(), schema(), table.get(), SECRET_SEARCH_ALL, nullptr,
                                                  &error);
        } else {
            items = secret_service_search_sync(service.get(), schema(), table.get(), SECRET_SEARCH_ALL, nullptr, &error);
        }
        if (error) {
            g_list_free_full(items, g_object_unref);
            fail(error);
        }
        return wrap(items);
    }

    std::shared_ptr<KeychainItem> add(const KeychainAttributes& attributes, const KeychainData& data,
                                      const std::optional<std::string>& keychain,
                                      const std::optional<KeychainAccess>& access) override {
        auto service = connect();
        auto collection = openCollection(service.get(), keychain);
        auto table = hashTable(attributes);
        auto value = secretValue(data);
        GError* error = nullptr;
        // No replacing here: the layer removes the items it replaces itself, once this one is stored.
        auto* item = secret_item_create_sync(collection.get(), schema(), table.get(),
                                             displayLabel(attributes, access).c_str(), value.get(),
                                             SECRET_ITEM_CREATE_NONE, nullptr, &error);
        if (!item) fail(error);
        return std::make_shared<SecretServiceItem>(item);
    }
};

}  // namespace

std::shared_ptr<KeychainBackend> makeSecretServiceKeychainBackend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace fundix

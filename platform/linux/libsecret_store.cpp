#include "platform/linux/libsecret_store.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <memory>

namespace qv {

namespace {

// Matching ignores the schema name, so entries made by hand with secret-tool (which records no
// schema) are found as well.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

struct GErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// secret_password_free wipes the memory before freeing it.
struct PasswordFree {
    void operator()(gchar* p) const noexcept { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

struct ItemsFree {
    void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
using ItemsPtr = std::unique_ptr<GList, ItemsFree>;

struct AttributesUnref {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, AttributesUnref>;

std::unexpected<Error> store_error(GError* raw) {
    ErrorPtr error(raw);
    return fail(error && error->message ? error->message : "Secret Service error");
}

}  // namespace

Result<std::optional<std::string>> LibsecretStore::get(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    GError* error = nullptr;
    PasswordPtr secret(secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                   a.c_str(), nullptr));
    if (error) return store_error(error);
    if (!secret) return std::nullopt;
    return std::string(secret.get());
}

Status<> LibsecretStore::set(std::string_view service, std::string_view account, std::string_view secret) {
    const std::string s(service), a(account), value(secret);
    const std::string label = fmt::format("{} ({})", s, a);
    GError* error = nullptr;
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                   &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error || !ok) return store_error(error);
    return {};
}

Status<> LibsecretStore::remove(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                               nullptr);
    if (error) return store_error(error);
    return {};
}

Result<std::vector<std::string>> LibsecretStore::accounts(std::string_view service) {
    const std::string s(service);
    GError* error = nullptr;
    // Attributes are readable on locked items: listing never asks the user to unlock.
    ItemsPtr items(secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               s.c_str(), nullptr));
    if (error) return store_error(error);
    std::vector<std::string> out;
    for (GList* l = items.get(); l; l = l->next) {
        AttributesPtr attributes(secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data)));
        if (!attributes) continue;
        const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account"));
        if (account) out.emplace_back(account);
    }
    return out;
}

}  // namespace qv

/*
 * Reads, stores, deletes and lists secrets in the Secret Service through libsecret's blocking
 * calls. Given a folder in the id, get and remove pass service, account and folder to one
 * libsecret call; without one, they search by service and account and keep just the items that
 * carry no folder attribute. Errors arrive as a GError, which store_error turns into the result's
 * text, and what libsecret hands over sits in smart pointers that release it on each return path.
 */
#include "platform/linux/libsecret_store.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

namespace qv {

namespace {

constexpr const char* FOLDER = "data_folder";

// Matching ignores the schema name, so entries made by hand with secret-tool (which records no
// schema) are found as well.
const SecretSchema* schema() {
    // libsecret reads the attributes up to the entry with a null name; the fields after them are
    // reserved and left zero. Static, so the pointer handed out stays valid.
    static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {FOLDER, SECRET_SCHEMA_ATTRIBUTE_STRING},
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

// The value's memory is wiped when its last reference goes.
struct ValueUnref {
    void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ItemsFree {
    void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
using ItemsPtr = std::unique_ptr<GList, ItemsFree>;

struct AttributesUnref {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, AttributesUnref>;

// Takes ownership of `raw` and frees it on return. Null is accepted: a call that reports failure
// without setting an error gets the generic text.
std::unexpected<Error> store_error(GError* raw) {
    ErrorPtr error(raw);
    return fail(error && error->message ? error->message : "Secret Service error");
}

// The returned text belongs to the table, so it must be used or copied before the table is
// released; null when the attribute is absent.
const char* attribute(GHashTable* attributes, const char* name) {
    return static_cast<const char*>(g_hash_table_lookup(attributes, name));
}

// The entries of (service, account) without a data folder. A lookup cannot tell them apart from
// the others, which carry the same attributes and one more.
std::vector<SecretRetrievable*> without_folder(GList* items) {
    // The pointers are borrowed: `items` holds the references and must outlive this vector.
    std::vector<SecretRetrievable*> out;
    for (GList* l = items; l; l = l->next) {
        auto* item = SECRET_RETRIEVABLE(l->data);
        AttributesPtr attributes(secret_retrievable_get_attributes(item));
        if (attributes && !attribute(attributes.get(), FOLDER)) out.push_back(item);
    }
    return out;
}

// No match is a success holding a null list, so callers test the Result for failure and not the
// pointer inside it.
Result<ItemsPtr> search(const std::string& service, const std::string& account, SecretSearchFlags flags) {
    GError* error = nullptr;
    ItemsPtr items(secret_password_search_sync(schema(), flags, nullptr, &error, "service", service.c_str(),
                                               "account", account.c_str(), nullptr));
    if (error) return store_error(error);
    return items;
}

}  // namespace

Result<std::optional<std::string>> LibsecretStore::get(const SecretId& id) {
    // The C API wants null-terminated text, which a string_view does not promise, hence the
    // copies.
    const std::string s(id.service), a(id.account), f(id.folder);
    GError* error = nullptr;
    if (!f.empty()) {
        PasswordPtr secret(secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(),
                                                       "account", a.c_str(), FOLDER, f.c_str(), nullptr));
        if (error) return store_error(error);
        if (!secret) return std::nullopt;
        return std::string(secret.get());
    }
    // Without SEARCH_ALL the search stops at one match, which could be an entry with a folder and
    // hide the one sought. UNLOCK is asked for because the secret itself is read next.
    auto items = search(s, a, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
    if (!items) return std::unexpected(items.error());
    const auto found = without_folder(items->get());
    if (found.empty()) return std::nullopt;
    // The search did not load secrets, so the first match's secret is fetched here; should several
    // entries lack a folder, the others are ignored.
    ValuePtr value(secret_retrievable_retrieve_secret_sync(found.front(), nullptr, &error));
    if (error) return store_error(error);
    // Null for a value whose content type is not text; such an entry is answered as absent.
    const gchar* text = value ? secret_value_get_text(value.get()) : nullptr;
    if (!text) return std::nullopt;
    return std::string(text);
}

Status<> LibsecretStore::set(const SecretId& id, std::string_view secret) {
    if (id.folder.empty()) return fail("una clave sin carpeta de datos no se guarda");
    const std::string s(id.service), a(id.account), f(id.folder), value(secret);
    // The label is for people browsing the keyring; lookups go by the attributes. Service "app"
    // and account "7" give "app (7)".
    const std::string label = fmt::format("{} ({})", s, a);
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   value.c_str(), nullptr, &error, "service", s.c_str(),
                                                   "account", a.c_str(), FOLDER, f.c_str(), nullptr);
    if (error || !ok) return store_error(error);
    return {};
}

Status<> LibsecretStore::remove(const SecretId& id) {
    const std::string s(id.service), a(id.account), f(id.folder);
    GError* error = nullptr;
    if (!f.empty()) {
        // The returned flag says whether anything was removed; it is ignored because an absent
        // entry is no error.
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                   FOLDER, f.c_str(), nullptr);
        if (error) return store_error(error);
        return {};
    }
    // Clearing by attributes would take every data folder's entry of the account with it.
    auto items = search(s, a, SECRET_SEARCH_ALL);
    if (!items) return std::unexpected(items.error());
    // Stops at the first failure: entries deleted before it stay deleted.
    for (SecretRetrievable* item : without_folder(items->get())) {
        // The delete call takes a SecretItem, while a search result is promised to be no more than
        // a SecretRetrievable, so the type is tested before the cast.
        if (!SECRET_IS_ITEM(item)) return fail("el llavero no deja borrar una entrada suelta");
        if (!secret_item_delete_sync(SECRET_ITEM(item), nullptr, &error)) return store_error(error);
    }
    return {};
}

Result<std::vector<SecretEntry>> LibsecretStore::entries(std::string_view service) {
    const std::string s(service);
    GError* error = nullptr;
    // Attributes are readable on locked items: listing never asks the user to unlock.
    ItemsPtr items(secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               s.c_str(), nullptr));
    if (error) return store_error(error);
    std::vector<SecretEntry> out;
    for (GList* l = items.get(); l; l = l->next) {
        AttributesPtr attributes(secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data)));
        if (!attributes) continue;
        const char* account = attribute(attributes.get(), "account");
        const char* folder = attribute(attributes.get(), FOLDER);
        // Items without an account are left out, and a missing folder is listed as the empty
        // string. The text is copied into the entry before `attributes` releases it.
        if (account) out.push_back({account, folder ? folder : ""});
    }
    return out;
}

}  // namespace qv

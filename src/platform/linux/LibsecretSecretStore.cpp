/*
 * Keeps and finds secrets in the Secret Service through libsecret. Lookup and Store first call
 * UnlockedService, which requires a known session bus, a reachable service and an unlocked default
 * collection. Any failure there reports an error and stops the call. Lookup searches with an
 * attribute table built by ToTable and takes the first item whose secret was loaded. Store writes
 * a text/plain value into the default collection. The unique_ptr deleters release the GLib objects
 * on every return path.
 */
#include "platform/linux/LibsecretSecretStore.h"

#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace veltrano::platform {

namespace {

// Our items: every attribute a string, matched by name.
const SecretSchema* Schema() {
  // Each attribute is a string. By libsecret's rules, the DONT_MATCH_NAME flag leaves the schema
  // name out of matching, so items are matched only by their attributes. The trailing zero and
  // nulls fill the struct's reserved members.
  static const SecretSchema schema = {"com.zorvik.Veltrano",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"settings", SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// The deleter accepts null, so an empty pointer can be returned and destroyed.
struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const {
    if (table) g_hash_table_unref(table);
  }
};

// Names and values are g_strdup copies that the table frees with g_free, so the table does not
// depend on `attributes` staying alive.
std::unique_ptr<GHashTable, HashTableUnref> ToTable(const SecretStore::Attributes& attributes) {
  std::unique_ptr<GHashTable, HashTableUnref> table(
      g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  for (const auto& [name, value] : attributes)
    g_hash_table_insert(table.get(), g_strdup(name.c_str()), g_strdup(value.c_str()));
  return table;
}

// When `failure` is null or has no message, the fallback text is used. Any GError given is freed
// here.
void TakeError(GError* failure, std::string* error, const char* fallback) {
  if (error) *error = failure && failure->message ? failure->message : fallback;
  if (failure) g_error_free(failure);
}

// Whether the session has a bus to ask. Without one GLib would try to start a bus of its own
// (dbus-launch), which a program must not leave behind.
bool SessionBusKnown() {
  // A non-empty DBUS_SESSION_BUS_ADDRESS is enough. Otherwise $XDG_RUNTIME_DIR/bus must exist.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

// The service with its default collection, unlocked; null (with `error`) otherwise.
GObjectPtr<SecretService> UnlockedService(std::string* error) {
  if (!SessionBusKnown()) {
    if (error) *error = "no session bus";
    return nullptr;
  }
  GError* failure = nullptr;
  GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &failure));
  if (!service) {
    TakeError(failure, error, "no Secret Service on the session bus");
    return nullptr;
  }
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &failure));
  if (!collection) {
    TakeError(failure, error, "the Secret Service has no default collection");
    return nullptr;
  }
  // A locked collection is reported as unavailable instead of being unlocked, which would prompt
  // the user.
  if (secret_collection_get_locked(collection.get())) {
    if (error) *error = "the default collection of the Secret Service is locked";
    return nullptr;
  }
  return service;
}

}  // namespace

SecretStore::LookupResult LibsecretSecretStore::Lookup(const Attributes& attributes,
                                                       std::string* secret, std::string* error) {
  // Any service failure maps to kUnavailable. A search with no usable item gives kNotFound.
  GObjectPtr<SecretService> service = UnlockedService(error);
  if (!service) return LookupResult::kUnavailable;
  auto table = ToTable(attributes);
  GError* failure = nullptr;
  // No SECRET_SEARCH_UNLOCK: an item in a locked collection comes back without its secret.
  GList* items = secret_service_search_sync(service.get(), Schema(), table.get(),
                                            SECRET_SEARCH_LOAD_SECRETS, nullptr, &failure);
  if (failure) {
    TakeError(failure, error, "the Secret Service search failed");
    return LookupResult::kUnavailable;
  }
  LookupResult result = LookupResult::kNotFound;
  // Items whose secret did not load are skipped. The loop stops at the first value that has bytes,
  // and `secret` is written only then and only when it is non-null.
  for (GList* at = items; at && result == LookupResult::kNotFound; at = at->next) {
    SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(at->data));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (bytes && secret) secret->assign(bytes, length);
    result = bytes ? LookupResult::kFound : result;
    secret_value_unref(value);
  }
  // Frees the list and drops the reference held on each item.
  g_list_free_full(items, g_object_unref);
  return result;
}

bool LibsecretSecretStore::Store(const Attributes& attributes, const std::string& label,
                                 const std::string& secret, std::string* error) {
  GObjectPtr<SecretService> service = UnlockedService(error);
  if (!service) return false;
  auto table = ToTable(attributes);
  // The explicit length keeps any NUL bytes inside the secret. The value is released right after
  // the store, whatever the result.
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* failure = nullptr;
  const gboolean stored =
      secret_service_store_sync(service.get(), Schema(), table.get(), SECRET_COLLECTION_DEFAULT,
                                label.c_str(), value, nullptr, &failure);
  secret_value_unref(value);
  if (!stored) TakeError(failure, error, "the Secret Service did not keep the secret");
  return stored;
}

}  // namespace veltrano::platform

// libsecret (glib) first: Qt's keyword macros clash with glib's headers.
#include <libsecret/secret.h>

#include "Security/SecretServiceKeychain.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"

#include <memory>

namespace Security {

namespace {

// Function-local static: it is built once, on the first log line, and every later call returns the
// same logger.
const Logging::Logger& logger()
{
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.NodraTower.Keychain"));
    return instance;
}

// Built once. Its name points into schemaName()'s static buffer, which lives as long as the
// program, so the schema never points at freed memory. The three string attributes match the names
// passed to secret_attributes_build below. The entry with a null name ends the list, as libsecret
// expects.
const SecretSchema* schema()
{
    static const SecretSchema instance = [] {
        SecretSchema s{};
        s.name = SecretServiceKeychain::schemaName();
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

// Lets std::unique_ptr give up a GObject reference with g_object_unref when it goes out of scope.
struct GObjectDeleter {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Owns the list a search returns and one reference to each item in it. Everything is freed
// together when it goes out of scope, so item pointers taken from the list are only valid while it
// lives. No match leaves the list null.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Builds the lookup table for one kind and account, under the fixed application attribute, with
// each value as UTF-8. The destructor drops the table.
struct Attributes {
    GHashTable* table;
    Attributes(const QString& kind, const QString& account)
    {
        const QByteArray kindBytes = kind.toUtf8();
        const QByteArray accountBytes = account.toUtf8();
        table = secret_attributes_build(schema(), "application", Constants::bundleIdentifier,
                                        "kind", kindBytes.constData(), "account",
                                        accountBytes.constData(), nullptr);
    }
    ~Attributes() { g_hash_table_unref(table); }
};

// Maps a libsecret failure to a status and logs its text (never a secret).
KeychainStatus statusFor(GError* error, const char* operation)
{
    // Takes ownership of the error and frees it. A locked service maps to interactionNotAllowed, a
    // missing object to itemNotFound, and any D-Bus or I/O error to notAvailable. Any other error
    // stays internalFailure, the default.
    KeychainStatus status = Keychain::internalFailure;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        status = Keychain::interactionNotAllowed;
    else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
        status = Keychain::itemNotFound;
    else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
        status = Keychain::notAvailable;
    NLOG_WARNING(logger(), QStringLiteral("%1 failed: %2 (status %3)")
                               .arg(QLatin1String(operation), QString::fromUtf8(error->message))
                               .arg(status));
    g_error_free(error);
    return status;
}

KeychainStatus connectService(GObjectPtr<SecretService>& service, const char* operation)
{
    GError* error = nullptr;
    // The call hands back a reference to libsecret's shared service object, which the smart
    // pointer releases.
    service.reset(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    if (!service) {
        // The mapped status is only logged: without a service the result is notAvailable in every
        // case.
        if (error)
            statusFor(error, operation);
        return Keychain::notAvailable;
    }
    return Keychain::success;
}

KeychainStatus search(SecretService* service, const QString& kind, const QString& account,
                      SecretSearchFlags flags, ItemList& found, const char* operation)
{
    Attributes attributes(kind, account);
    GError* error = nullptr;
    // An empty search is a success with a null list. Callers tell that case apart by checking
    // found.items.
    found.items = secret_service_search_sync(service, schema(), attributes.table, flags, nullptr,
                                             &error);
    if (error)
        return statusFor(error, operation);
    return Keychain::success;
}

// Runs change(item, &error) on every item of the kind and account, stopping at the
// first failure; a locked item gives interactionNotAllowed, none itemNotFound.
template <typename Change>
KeychainStatus changeEachItem(const QString& kind, const QString& account, const char* operation,
                              Change change)
{
    GObjectPtr<SecretService> service;
    if (const auto status = connectService(service, operation); status != Keychain::success)
        return status;

    ItemList found;
    if (const auto status = search(service.get(), kind, account, SECRET_SEARCH_ALL, found, operation);
        status != Keychain::success)
        return status;
    if (!found.items)
        return Keychain::itemNotFound;

    // Items are changed one at a time. If a later item is locked or fails, the earlier items keep
    // their change.
    for (GList* entry = found.items; entry; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        if (secret_item_get_locked(item))
            return Keychain::interactionNotAllowed;
        GError* error = nullptr;
        if (!change(item, &error))
            return error ? statusFor(error, operation) : Keychain::internalFailure;
    }
    return Keychain::success;
}

} // namespace

const char* SecretServiceKeychain::schemaName()
{
    // Static, so the returned pointer stays valid for the program's life. schema() relies on this.
    static const QByteArray name = QByteArray(Constants::bundleIdentifier) + ".KeychainItem";
    return name.constData();
}

KeychainStatus SecretServiceKeychain::add(const QString& kind, const QString& account,
                                          const QByteArray& data)
{
    std::lock_guard lock(m_mutex);
    GObjectPtr<SecretService> service;
    // Checks for an existing item and then creates one, all under m_mutex, so two adds in this
    // process cannot both pass the check. Any item that already matches the kind and account gives
    // duplicateItem.
    if (const auto status = connectService(service, "add"); status != success)
        return status;

    ItemList existing;
    if (const auto status =
            search(service.get(), kind, account, SECRET_SEARCH_ALL, existing, "add");
        status != success)
        return status;
    if (existing.items)
        return duplicateItem;

    GError* error = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    // The error is checked first. A missing default collection that comes without an error is
    // logged on its own below.
    if (error)
        return statusFor(error, "add");
    if (!collection) {
        NLOG_WARNING(logger(), QStringLiteral("add failed: the secret service has no default "
                                              "collection (status %1)")
                                   .arg(notAvailable));
        return notAvailable;
    }
    // No unlock is attempted, so the user is never prompted.
    if (secret_collection_get_locked(collection.get()))
        return interactionNotAllowed;

    Attributes attributes(kind, account);
    const QByteArray label =
        QStringLiteral("%1 %2 %3").arg(QLatin1String(Constants::bundleIdentifier), kind, account)
            .toUtf8();
    // The label is the bundle identifier, kind and account joined by spaces. Only the secret value
    // carries data, tagged as an opaque byte stream. It is released right after the create call,
    // whatever the call returned.
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), schema(),
                                                        attributes.table, label.constData(), value,
                                                        SECRET_ITEM_CREATE_NONE, nullptr, &error));
    secret_value_unref(value);
    if (error)
        return statusFor(error, "add");
    // A null item without an error still counts as a failure.
    return item ? success : internalFailure;
}

KeychainStatus SecretServiceKeychain::update(const QString& kind, const QString& account,
                                             const QByteArray& data)
{
    std::lock_guard lock(m_mutex);
    // The service swaps the secret of the existing item: it is never absent.
    return changeEachItem(kind, account, "update", [&](SecretItem* item, GError** error) {
        SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
        const bool stored = secret_item_set_secret_sync(item, value, nullptr, error);
        secret_value_unref(value);
        return stored;
    });
}

KeychainStatus SecretServiceKeychain::copy(const QString& kind, const QString& account,
                                           QByteArray& data)
{
    std::lock_guard lock(m_mutex);
    GObjectPtr<SecretService> service;
    if (const auto status = connectService(service, "copy"); status != success)
        return status;

    ItemList found;
    if (const auto status =
            search(service.get(), kind, account, SECRET_SEARCH_LOAD_SECRETS, found, "copy");
        status != success)
        return status;
    if (!found.items)
        return itemNotFound;

    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item))
        return interactionNotAllowed;
    SecretValue* value = secret_item_get_secret(item);
    // An item whose secret did not load is reported as missing. `data` is only assigned on success
    // and is left untouched otherwise.
    if (!value)
        return itemNotFound;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // secret_value_get points into the value, so the bytes are copied into the QByteArray before
    // the value is released.
    data = QByteArray(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return success;
}

KeychainStatus SecretServiceKeychain::remove(const QString& kind, const QString& account)
{
    std::lock_guard lock(m_mutex);
    // Deletes every item that matches the kind and account. The return value is turned into a bool
    // for changeEachItem.
    return changeEachItem(kind, account, "remove", [](SecretItem* item, GError** error) {
        return secret_item_delete_sync(item, nullptr, error) != FALSE;
    });
}

} // namespace Security

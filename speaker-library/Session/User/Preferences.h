#pragma once

// One account's preferences: a bag of named JSON values that the cloud keeps per
// user. The bag is cached in "preferences.json" (written atomically after every
// change), fetched from the cloud at start, merged with the bags the cloud pushes
// ("PREFERENCES_CHANGED"; incoming values win, no key is removed), and each value
// the program sets is sent back to the cloud. Every changed key is announced.
//
// Confined to the main thread: made, read, written and merged there. Made with
// create(); background fetches and uploads keep it alive until they end.

#include "Core/PassthroughSubject.h"
#include "Core/Publisher.h"
#include "Core/Subscription.h"
#include "OlvaneCloud/Types/PreferenceBag.h"
#include "Session/User/PreferenceKey.h"

#include <QHash>
#include <QString>

#include <any>
#include <memory>
#include <optional>
#include <utility>

class MQTTSession;
class OlvaneCloudServiceHandler;

class Preferences : public std::enable_shared_from_this<Preferences> {
public:
    // A key that left the bag (no value) or whose value changed.
    using Change = std::pair<QString, std::optional<OlvaneCloud::Types::PreferenceValue>>;

    static constexpr const char* fileName = "preferences.json";

    // Loads "preferences.json" from the storage folder, starts a fetch of the cloud's
    // bag and listens for the notification session's pushed bags.
    static std::shared_ptr<Preferences> create(std::shared_ptr<OlvaneCloudServiceHandler> cloudService,
                                               const std::shared_ptr<MQTTSession>& mqttSession,
                                               const QString& storageURL);
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    const QString& localStorageURL() const { return m_localStorageURL; }
    const OlvaneCloud::Types::PreferenceBag& preferenceBag() const { return m_preferenceBag; }
    // Every announcement: removed keys first, then changed ones.
    Core::Publisher<Change> changes() const { return m_preferenceChangedSubject.publisher(); }

    // Replaces the bag with the file's; a missing or damaged file is logged.
    void loadPreferences();
    // Writes the bag to the file; a failure is logged.
    void savePreferences();
    // Starts one fetch of the cloud's bag, merged when it arrives.
    void fetchCloudPreferences();
    // Starts one upload of the key's current value; nothing when the bag lacks it.
    void publishPreference(const QString& key);

    // The value written last in this run, else the stored one, else the default.
    template <PreferenceKey K>
    typename K::Value value() const;
    // Stores the value (a value JSON cannot carry removes the key), rewrites the
    // file, announces the key when its bytes changed and uploads it.
    template <PreferenceKey K>
    void setValue(const typename K::Value& value);
    // A read, the change, then a write, also when nothing changed.
    template <PreferenceKey K, typename Edit>
    void modifyValue(Edit&& change);
    // The current value at once, then the value after each announcement of the key
    // (the default when it left the bag or does not decode).
    template <PreferenceKey K>
    Core::Publisher<typename K::Value> publisher() const;

    // Ends the store for a signed-out account: no more saving, merging, fetching or
    // uploading, and the notification subscription ends. Values stay readable.
    void stop();
    bool isStopped() const { return m_isStopped; }

private:
    Preferences(std::shared_ptr<OlvaneCloudServiceHandler> cloudService, QString localStorageURL);

    void mergePreferenceBag(const OlvaneCloud::Types::PreferenceBag& incoming);
    void setPreferenceBag(OlvaneCloud::Types::PreferenceBag bag);
    void preferenceBagDidChange(const OlvaneCloud::Types::PreferenceBag& old);
    void storeValue(const QString& key, std::optional<OlvaneCloud::Types::PreferenceValue> encoded,
                    std::any value);

    template <typename T>
    static std::optional<OlvaneCloud::Types::PreferenceValue> encoding(const T& value);

    const std::shared_ptr<OlvaneCloudServiceHandler> m_cloudService;
    const QString m_localStorageURL;
    OlvaneCloud::Types::PreferenceBag m_preferenceBag;
    QHash<QString, std::any> m_cachedValues;
    Core::PassthroughSubject<Change> m_preferenceChangedSubject;
    Core::SubscriptionSet m_subscriptions;
    bool m_isStopped = false;
};

template <typename T>
std::optional<OlvaneCloud::Types::PreferenceValue> Preferences::encoding(const T& value)
{
    try {
        return OlvaneCloud::Types::PreferenceValue::encoding(value);
    } catch (const JSON::EncodingError&) {
        return std::nullopt;
    }
}

template <PreferenceKey K>
typename K::Value Preferences::value() const
{
    using V = typename K::Value;
    const QString key = K::key();
    if (const auto cached = m_cachedValues.constFind(key); cached != m_cachedValues.cend()) {
        if (const V* typed = std::any_cast<V>(&*cached))
            return *typed;
    }
    if (auto stored = m_preferenceBag.value<V>(key))
        return std::move(*stored);
    return K::defaultValue();
}

template <PreferenceKey K>
void Preferences::setValue(const typename K::Value& value)
{
    storeValue(K::key(), encoding(value), std::any(value));
}

template <PreferenceKey K, typename Edit>
void Preferences::modifyValue(Edit&& change)
{
    typename K::Value current = value<K>();
    std::forward<Edit>(change)(current);
    setValue<K>(current);
}

template <PreferenceKey K>
Core::Publisher<typename K::Value> Preferences::publisher() const
{
    using V = typename K::Value;
    const QString key = K::key();
    const auto changes = m_preferenceChangedSubject.publisher()
                             .filter([key](const Change& change) { return change.first == key; })
                             .map([](const Change& change) -> V {
                                 if (change.second) {
                                     try {
                                         return JSON::decode<V>(change.second->encoded);
                                     } catch (const std::exception&) {
                                     }
                                 }
                                 return K::defaultValue();
                             });
    // The value as it is now goes first, to each subscriber.
    return Core::Publisher<V>([current = value<K>(), changes](Core::Observer<V> observer) {
        observer.receive(current);
        return changes.subscribe(std::move(observer));
    });
}

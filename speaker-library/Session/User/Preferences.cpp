/*
 * Keeps one account's preference bag on the main thread. It loads the bag from the local file,
 * merges in bags fetched from the cloud or pushed over the notification session, and uploads each
 * key the program sets. Every change of the bag goes through setPreferenceBag, which passes the
 * old bag to preferenceBagDidChange; that drops cached typed values for changed keys, saves the
 * file and then announces each change. m_isStopped, set by stop, turns off saving, merging,
 * fetching and uploading.
 */
#include "Session/User/Preferences.h"

#include "Core/DetachedTask.h"
#include "Core/Files.h"
#include "Core/MainThread.h"
#include "OlvaneCloud/ServiceHandlers/OlvaneCloudServiceHandler.h"
#include "Session/MQTT/MQTTSession.h"
#include "logging/LoggingManager.h"

#include <QDir>
#include <QPointer>

using OlvaneCloud::Types::PreferenceBag;
using OlvaneCloud::Types::PreferenceValue;

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.NodraTower.Preferences"));
    return instance;
}

void assertOnMainThread()
{
    Q_ASSERT_X(Core::MainThread::isCurrent(), "Preferences", "preferences are confined to the main thread");
}

} // namespace

Preferences::Preferences(std::shared_ptr<OlvaneCloudServiceHandler> cloudService, QString localStorageURL)
    : m_cloudService(std::move(cloudService)), m_localStorageURL(std::move(localStorageURL))
{
}

std::shared_ptr<Preferences> Preferences::create(std::shared_ptr<OlvaneCloudServiceHandler> cloudService,
                                                 const std::shared_ptr<MQTTSession>& mqttSession,
                                                 const QString& storageURL)
{
    assertOnMainThread();
    std::shared_ptr<Preferences> preferences(new Preferences(
        std::move(cloudService), QDir(storageURL).filePath(QLatin1String(fileName))));
    // The file's bag is in place before the fetch starts, so the cloud's values are merged on top
    // of it when they arrive.
    preferences->loadPreferences();
    preferences->fetchCloudPreferences();

    // Decoded on the notification thread; merged on the main thread, in arrival order.
    std::weak_ptr<Preferences> weak = preferences;
    preferences->m_subscriptions.insert(
        mqttSession->publisher<PreferenceBag>(MQTTSession::MessageType::preferencesChanged)
            .sink([weak](const PreferenceBag& bag) {
                // The store is checked here and again after posting. A store already gone posts
                // nothing, and one destroyed while the post waits is skipped by the lock.
                if (weak.expired())
                    return;
                Core::MainThread::post([weak, bag] {
                    if (const auto self = weak.lock())
                        self->mergePreferenceBag(bag);
                });
            }));
    return preferences;
}

void Preferences::loadPreferences()
{
    PreferenceBag loaded;
    try {
        loaded = JSON::decode<PreferenceBag>(Core::Files::read(m_localStorageURL));
    } catch (const std::exception& error) {
        NLOG_ERROR(logger(), QStringLiteral("Error loading preferences: ") + Core::describe(error));
        // On failure the bag is left as it was and nothing is announced.
        return;
    }
    setPreferenceBag(std::move(loaded));
}

void Preferences::savePreferences()
{
    if (m_isStopped)
        return;
    try {
        Core::Files::writeAtomically(m_localStorageURL, JSON::encode(m_preferenceBag));
    } catch (const std::exception& error) {
        NLOG_ERROR(logger(), QStringLiteral("Error saving preferences: ") + Core::describe(error));
    }
}

void Preferences::fetchCloudPreferences()
{
    if (m_isStopped)
        return;
    auto fetch = [](std::shared_ptr<Preferences> self) -> QCoro::Task<void> {
        const PreferenceBag bag = co_await self->m_cloudService->fetchPreferences();
        // The coroutine may resume off the main thread. Merging must happen on the main thread, so
        // the bag is posted there when needed; self keeps the store alive until the merge runs.
        if (Core::MainThread::isCurrent()) {
            self->mergePreferenceBag(bag);
        } else {
            Core::MainThread::post([self, bag] { self->mergePreferenceBag(bag); });
        }
    };
    // A failed fetch is only logged, and the bag keeps its current values.
    Core::runDetached(fetch(shared_from_this()), [](std::exception_ptr error) {
        NLOG_AT(logger(), Logging::Level::error, "fetchCloudPreferences()",
                QStringLiteral("Error fetching preferences: ") + Core::describe(error));
    });
}

void Preferences::publishPreference(const QString& key)
{
    if (m_isStopped)
        return;
    const auto found = m_preferenceBag.values.constFind(key);
    if (found == m_preferenceBag.values.cend())
        return;
    // Only the one key is sent, in a bag of its own, so each upload carries just the value that
    // was set.
    PreferenceBag single;
    single.values.insert(key, *found);
    auto upload = [](std::shared_ptr<Preferences> self, PreferenceBag bag) -> QCoro::Task<void> {
        co_await self->m_cloudService->updatePreferences(std::move(bag));
    };
    Core::runDetached(upload(shared_from_this(), std::move(single)), [key](std::exception_ptr error) {
        NLOG_AT(logger(), Logging::Level::error, "publishPreference(_:)",
                QStringLiteral("Error updating cloud pref: ") + Core::describe(error) + QStringLiteral("; key = ")
                    + key);
    });
}

void Preferences::stop()
{
    assertOnMainThread();
    m_isStopped = true;
    // Clearing the subscriptions ends the pushed-bag listener. Bags already posted to the main
    // thread are dropped by the m_isStopped check in mergePreferenceBag.
    m_subscriptions.clear();
}

void Preferences::mergePreferenceBag(const PreferenceBag& incoming)
{
    assertOnMainThread();
    if (m_isStopped)
        return;
    PreferenceBag merged = m_preferenceBag;
    // An incoming value overwrites the same key, and keys missing from incoming stay, so a merge
    // never removes a key. For example, {a:1, b:2} merged with {b:3} gives {a:1, b:3}.
    for (auto it = incoming.values.cbegin(); it != incoming.values.cend(); ++it)
        merged.values.insert(it.key(), it.value());
    setPreferenceBag(std::move(merged));
}

void Preferences::setPreferenceBag(PreferenceBag bag)
{
    const PreferenceBag old = std::exchange(m_preferenceBag, std::move(bag));
    preferenceBagDidChange(old);
}

void Preferences::preferenceBagDidChange(const PreferenceBag& old)
{
    QList<Change> announcements;
    // Keys that are in the old bag but not in the new one are announced with no value.
    for (auto it = old.values.cbegin(); it != old.values.cend(); ++it) {
        if (!m_preferenceBag.values.contains(it.key())) {
            m_cachedValues.remove(it.key());
            announcements.append({it.key(), std::nullopt});
        }
    }
    for (auto it = m_preferenceBag.values.cbegin(); it != m_preferenceBag.values.cend(); ++it) {
        const auto before = old.values.constFind(it.key());
        // A key counts as changed when it is new or its encoded bytes differ. Storing an equal
        // value again announces nothing.
        if (before == old.values.cend() || before->encoded != it->encoded) {
            m_cachedValues.remove(it.key());
            announcements.append({it.key(), *it});
        }
    }
    // The file is saved before any announcement, so it already holds the new bag when subscribers
    // hear of it.
    savePreferences();
    for (const Change& change : announcements)
        m_preferenceChangedSubject.send(change);
}

void Preferences::storeValue(const QString& key, std::optional<PreferenceValue> encoded, std::any value)
{
    assertOnMainThread();
    PreferenceBag bag = m_preferenceBag;
    if (encoded)
        bag.values.insert(key, *encoded);
    else
        bag.values.remove(key);
    setPreferenceBag(std::move(bag));
    // setPreferenceBag removed this key's cached entry if its bytes changed. Inserting afterwards
    // keeps the value just written available to value<K>(), even when it could not be encoded.
    m_cachedValues.insert(key, std::move(value));
    // When encoding failed, the key was removed from the bag. publishPreference then finds nothing
    // and uploads nothing.
    publishPreference(key);
}

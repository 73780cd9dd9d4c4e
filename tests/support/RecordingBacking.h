#pragma once

// A storage backing that only records: each attach and detach, each save (in an
// event log that several backings may share, so their order shows), and the last
// context it was given, through which a test reports as the backing would.
// Thread-safe.

#include "Storage/StorageBacking.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace TestSupport {

// Events of several backings, in order: "<name> attached", "<name> detached",
// "<name> saved places", "<name> saved userInfo".
class BackingEventLog {
public:
    void append(const QString& event);
    QStringList events() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QStringList m_events;
};

class RecordingBacking : public StorageBacking {
public:
    explicit RecordingBacking(QString name, std::shared_ptr<BackingEventLog> log = nullptr);

    std::shared_ptr<StorageBackingContext> context() const override;
    void setContext(std::shared_ptr<StorageBackingContext> context) override;
    void save(const OlvaneCloud::Types::Places& places) override;
    void save(const OlvaneCloud::Types::UserInfo& userInfo) override;

    // Runs on every attach, after the context is stored (to report at once, as
    // the file backing does).
    void onAttach(std::function<void(StorageBackingContext&)> action);

    const QString& name() const { return m_name; }
    const std::shared_ptr<BackingEventLog>& log() const { return m_log; }
    // The last present context given, kept after a detach.
    std::shared_ptr<StorageBackingContext> lastContext() const;
    QList<OlvaneCloud::Types::Places> savedPlaces() const;
    QList<OlvaneCloud::Types::UserInfo> savedUserInfos() const;

private:
    const QString m_name;
    const std::shared_ptr<BackingEventLog> m_log;
    mutable std::mutex m_mutex;
    std::shared_ptr<StorageBackingContext> m_context;
    std::shared_ptr<StorageBackingContext> m_lastContext;
    std::function<void(StorageBackingContext&)> m_onAttach;
    QList<OlvaneCloud::Types::Places> m_savedPlaces;
    QList<OlvaneCloud::Types::UserInfo> m_savedUserInfos;
};

} // namespace TestSupport

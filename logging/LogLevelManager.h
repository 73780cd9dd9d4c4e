#pragma once

#include "Core/SerialQueue.h"
#include "logging/LogLevel.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The per-label level store: the longest known dotted prefix of a label that has an
// explicit level gives the label's level, else the fallback. The explicit levels and
// the prefixes seen are kept in the settings across launches. It never logs (the
// loggers ask it for their levels); its own failures go to standard output.
class LogLevelManager {
public:
    static LogLevelManager& shared();

    // Loads the stored state first thing on its queue. Tests make their own; the
    // system uses shared() only.
    LogLevelManager();
    ~LogLevelManager();

    LogLevelManager(const LogLevelManager&) = delete;
    LogLevelManager& operator=(const LogLevelManager&) = delete;

    // The answer where no explicit level applies; initially debug. Not stored.
    Logging::Level fallbackLogLevel() const;
    void setFallbackLogLevel(Logging::Level level);

    // Every prefix seen, sorted ascending.
    QStringList knownPrefixes() const;
    QMap<QString, Logging::Level> specifiedPrefixes() const;

    // The level of a label; the first answer for a label holds for the rest of the run.
    Logging::Level logLevel(const QString& label);

    // Sets or (with no level) removes the explicit level of a prefix; saved at once.
    void setLogLevel(std::optional<Logging::Level> level, const QString& prefix);

    // The settings key of the stored state.
    static QString stateKey();

private:
    Logging::Level computeLogLevel(const QString& label);
    void applyLogLevel(std::optional<Logging::Level> level, const QString& prefix);
    void loadState();
    void saveState();

    // Every field below is touched only on the queue.
    QHash<QString, Logging::Level> m_cache;
    QSet<QString> m_knownPrefixes;
    QMap<QString, Logging::Level> m_specifiedPrefixes;
    Logging::Level m_fallbackLogLevel = Logging::Level::debug;

    // Last: its worker must be gone before the fields above.
    mutable Core::SerialQueue m_queue;
};

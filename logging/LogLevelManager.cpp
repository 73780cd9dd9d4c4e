/*
 * Works out each logger label's level and keeps the explicit per-prefix levels across launches.
 * Every public call hands its work to one serial queue, async for changes and sync for answers, so
 * the fields are touched by one task at a time and calls from one thread apply in the order made.
 * The state is loaded as the first task and saved as JSON after each real change. Answers are
 * cached per label and the cache is never cleared, so a later level change reaches only labels not
 * yet asked about.
 */
#include "logging/LogLevelManager.h"

#include "Core/Constants.h"
#include "Core/PrivateSettings.h"
#include "logging/StandardOutput.h"

#include <QSettings>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// The stored state: {"knownPrefixes": [prefix, ...], "specifiedPrefixes": {prefix: level}}.
struct State {
    QSet<QString> knownPrefixes;
    QMap<QString, Logging::Level> specifiedPrefixes;
};

QByteArray encode(const State& state)
{
    // QSet order is unspecified, so the stored array's order may differ between saves; specified
    // prefixes come out in ascending key order, with levels stored by name.
    nlohmann::ordered_json known = nlohmann::ordered_json::array();
    for (const QString& prefix : state.knownPrefixes)
        known.push_back(prefix.toStdString());
    nlohmann::ordered_json specified = nlohmann::ordered_json::object();
    for (auto entry = state.specifiedPrefixes.cbegin(); entry != state.specifiedPrefixes.cend(); ++entry)
        specified[entry.key().toStdString()] = Logging::levelName(entry.value()).toStdString();
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["knownPrefixes"] = std::move(known);
    object["specifiedPrefixes"] = std::move(specified);
    return QByteArray::fromStdString(object.dump());
}

// Throws std::exception with a description of what is wrong.
State decode(const QByteArray& bytes)
{
    // Malformed JSON throws from parse and every other fault throws below, so a caller gets either
    // the whole state or an exception.
    const auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
    const auto require = [&json](const char* key) -> const nlohmann::json& {
        if (!json.is_object() || !json.contains(key))
            throw std::runtime_error(std::string("the key \"") + key + "\" is missing");
        return json.at(key);
    };
    const nlohmann::json& known = require("knownPrefixes");
    const nlohmann::json& specified = require("specifiedPrefixes");
    if (!known.is_array())
        throw std::runtime_error("\"knownPrefixes\" is not an array");
    if (!specified.is_object())
        throw std::runtime_error("\"specifiedPrefixes\" is not an object");
    State state;
    for (const auto& prefix : known) {
        if (!prefix.is_string())
            throw std::runtime_error("\"knownPrefixes\" holds a value that is not a string");
        state.knownPrefixes.insert(QString::fromStdString(prefix.get<std::string>()));
    }
    for (const auto& [prefix, name] : specified.items()) {
        const auto level = name.is_string()
            ? Logging::levelFromName(QString::fromStdString(name.get<std::string>()))
            : std::nullopt;
        if (!level)
            throw std::runtime_error("\"specifiedPrefixes\" holds an unknown level for \"" + prefix + "\"");
        state.specifiedPrefixes.insert(QString::fromStdString(prefix), *level);
    }
    return state;
}

} // namespace

LogLevelManager& LogLevelManager::shared()
{
    // Made on first use and never deleted, so its queue and state live until the process ends.
    static LogLevelManager* instance = new LogLevelManager;
    return *instance;
}

LogLevelManager::LogLevelManager()
    : m_queue(QString::fromLatin1(Constants::applicationPrefix) + QStringLiteral(".LogLevelHelper"))
{
    // Queued before any other task, so every later call, even the first logLevel, sees the stored
    // levels.
    m_queue.async([this] { loadState(); });
}

LogLevelManager::~LogLevelManager()
{
    // An empty task run and waited for returns only after every task queued before it, so pending
    // saves finish before the fields go.
    m_queue.sync([] {});
}

QString LogLevelManager::stateKey()
{
    return QString::fromLatin1(Constants::applicationPrefix)
        + QStringLiteral(".Logging.LogLevelManager.State");
}

Logging::Level LogLevelManager::fallbackLogLevel() const
{
    return m_queue.sync([this] { return m_fallbackLogLevel; });
}

void LogLevelManager::setFallbackLogLevel(Logging::Level level)
{
    m_queue.async([this, level] { m_fallbackLogLevel = level; });
}

QStringList LogLevelManager::knownPrefixes() const
{
    // Copied on the queue and sorted after, so the sort does not hold up other callers.
    QStringList prefixes = m_queue.sync([this] { return QStringList(m_knownPrefixes.cbegin(), m_knownPrefixes.cend()); });
    std::sort(prefixes.begin(), prefixes.end());
    return prefixes;
}

QMap<QString, Logging::Level> LogLevelManager::specifiedPrefixes() const
{
    return m_queue.sync([this] { return m_specifiedPrefixes; });
}

Logging::Level LogLevelManager::logLevel(const QString& label)
{
    return m_queue.sync([this, &label] {
        const auto cached = m_cache.constFind(label);
        if (cached != m_cache.cend())
            return *cached;
        const Logging::Level level = computeLogLevel(label);
        m_cache.insert(label, level);
        return level;
    });
}

void LogLevelManager::setLogLevel(std::optional<Logging::Level> level, const QString& prefix)
{
    // Captured by value: the caller returns before the task runs.
    m_queue.async([this, level, prefix] { applyLogLevel(level, prefix); });
}

// Runs on the queue. For "app.net.http" it records "app.net" and "app.net.http"; a label without a
// dot records nothing. With "app" at warning and "app.net" at error specified, the label gets
// error; with neither, the fallback.
Logging::Level LogLevelManager::computeLogLevel(const QString& label)
{
    // Every dotted prefix from the first two components up to the whole label.
    qsizetype dot = label.indexOf(u'.');
    while (dot >= 0) {
        const qsizetype next = label.indexOf(u'.', dot + 1);
        m_knownPrefixes.insert(next < 0 ? label : label.left(next));
        dot = next;
    }
    // The longest known prefix that begins the label's text and has an explicit level.
    const QString* best = nullptr;
    Logging::Level level = m_fallbackLogLevel;
    for (const QString& prefix : std::as_const(m_knownPrefixes)) {
        // Skipping prefixes no longer than the best so far keeps the longest match whatever the
        // set's iteration order.
        if (best && prefix.size() <= best->size())
            continue;
        if (!label.startsWith(prefix))
            continue;
        const auto specified = m_specifiedPrefixes.constFind(prefix);
        if (specified == m_specifiedPrefixes.cend())
            continue;
        best = &prefix;
        level = *specified;
    }
    return level;
}

void LogLevelManager::applyLogLevel(std::optional<Logging::Level> level, const QString& prefix)
{
    const auto specified = m_specifiedPrefixes.constFind(prefix);
    const std::optional<Logging::Level> current = specified == m_specifiedPrefixes.cend()
        ? std::nullopt
        : std::optional(*specified);
    // Nothing is saved when the prefix is already known with the same level; an unknown prefix is
    // recorded and saved even when the call removes a level it never had.
    if (m_knownPrefixes.contains(prefix) && current == level)
        return;
    m_knownPrefixes.insert(prefix);
    if (level)
        m_specifiedPrefixes.insert(prefix, *level);
    else
        m_specifiedPrefixes.remove(prefix);
    saveState();
}

void LogLevelManager::loadState()
{
    QSettings settings;
    const QVariant stored = settings.value(stateKey());
    // With no stored state, as on a first launch, the empty defaults stay and nothing is printed.
    if (!stored.isValid())
        return;
    try {
        // The fields change only after decode succeeds, so bad data leaves the empty state, not
        // part of one. The fallback level is never loaded.
        State state = decode(stored.toByteArray());
        m_knownPrefixes = std::move(state.knownPrefixes);
        m_specifiedPrefixes = std::move(state.specifiedPrefixes);
    } catch (const std::exception& error) {
        Logging::StandardOutput::printLine(QStringLiteral("Error loading LogLevelManager state: ")
                                           + QString::fromUtf8(error.what()));
    }
}

void LogLevelManager::saveState()
{
    QByteArray bytes;
    try {
        // If encoding throws, nothing is written and the previously stored state stays.
        bytes = encode({m_knownPrefixes, m_specifiedPrefixes});
    } catch (const std::exception& error) {
        Logging::StandardOutput::printLine(QStringLiteral("Error saving LogLevelManager state: ")
                                           + QString::fromUtf8(error.what()));
        return;
    }
    Core::PrivateSettings settings;
    settings.setValue(stateKey(), bytes);
}

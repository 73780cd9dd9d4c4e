/*
 * Decodes the speaker's object-manager reply into a map from runtime object name to its active
 * flag, and answers whether the source behind an identifier runs. sources() makes the call and
 * merges every decoded reply into one map. It logs any failure and turns it into nothing, so
 * callers can tell a failed read from an empty one.
 */
#include "Sources/AudioSourceInterface.h"

#include "Core/Constants.h"
#include "Core/Error.h"
#include "logging/LoggingManager.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace {

// The text after the last slash, a trailing slash ignored.
QString lastPathComponent(QString path)
{
    // "/a/b/hdmi0/" gives "hdmi0". A text without a slash is returned whole, because lastIndexOf
    // then gives -1 and mid starts at 0.
    while (path.endsWith(u'/'))
        path.chop(1);
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

AudioSourceInterface::AudioSource::Runtime AudioSourceInterface::AudioSource::Runtime::fromJSON(
    const JSON::Reader& reader)
{
    return Runtime { reader.object().required<bool>("active") };
}

const std::string& AudioSourceInterface::AudioSource::runtimeKey()
{
    // Built once, on first use, and shared by every later call.
    static const std::string key = std::string(Constants::devicePrefix) + ".AudioSource.Runtime";
    return key;
}

AudioSourceInterface::AudioSource AudioSourceInterface::AudioSource::fromJSON(const JSON::Reader& reader)
{
    return AudioSource { reader.object().required<Runtime>(runtimeKey()) };
}

AudioSourceInterface::AudioSources AudioSourceInterface::AudioSources::fromJSON(const JSON::Reader& reader)
{
    AudioSources sources;
    // Each member name is an object path, shortened to its last component. Two paths that end in
    // the same name leave only the flag inserted last.
    reader.object().forEachMember([&](std::string_view path, const JSON::Reader& object) {
        const AudioSource source = JSON::Coding<AudioSource>::decode(object);
        sources.sourceMap.insert(lastPathComponent(QString::fromUtf8(path.data(), qsizetype(path.size()))),
                                 source.runtime.active);
    });
    return sources;
}

bool AudioSourceInterface::AudioSources::operator[](const QString& sourceIdentifier) const
{
    // Prefixes are tried in list order and may match anywhere in the identifier, not only at its
    // start.
    for (const QString& prefix : sourcePrefixes()) {
        if (!sourceIdentifier.contains(prefix))
            continue;
        // Map iteration follows sorted key order. With "hdmi0" inactive and "hdmi1" active, an
        // identifier containing "hdmi" therefore answers false.
        for (auto it = sourceMap.cbegin(); it != sourceMap.cend(); ++it)
            if (it.key().startsWith(prefix))
                return it.value();
        return false;
    }
    NLOG_DEBUG(logger(), u"Could not find matching source prefix for identifier: "_s + sourceIdentifier);
    // Counting an unknown kind as active means refreshActiveStates in NodraSourceInterface never
    // marks such an instance inactive.
    return true;
}

const QStringList& AudioSourceInterface::sourcePrefixes()
{
    static const QStringList prefixes { u"reference"_s, u"usbhost"_s, u"usbgadget"_s, u"hdmi"_s,
                                        u"airplay2"_s,  u"spotify"_s, u"tidal"_s,     u"file"_s };
    return prefixes;
}

AudioSourceInterface::AudioSourceInterface(std::shared_ptr<JSONRPCHandler> rpcHandler)
    : m_interface(std::move(rpcHandler), QLatin1String(Constants::devicePrefix) + u".AudioSourceServer"_s,
                  QLatin1String(Constants::deviceObjectPathPrefix) + u"/AudioSource/Runtime"_s,
                  u"org.freedesktop.DBus.ObjectManager"_s)
{
}

QCoro::Task<std::optional<AudioSourceInterface::AudioSources>> AudioSourceInterface::sources() const
{
    // A copy: the reader may go away while the read runs.
    const DBus::Interface interface = m_interface;
    std::exception_ptr failure;
    try {
        const QList<AudioSources> replies =
            co_await interface.call(u"GetManagedObjects"_s, QString(), JSONRPC::resultType<QList<AudioSources>>);
        AudioSources merged;
        for (const AudioSources& reply : replies)
            merged.sourceMap.insert(reply.sourceMap); // a later reply wins
        co_return merged;
    } catch (...) {
        // An exception of any type ends up here, so the task yields nothing instead of throwing.
        failure = std::current_exception();
    }
    NLOG_DEBUG(logger(), u"result = "_s + Core::describe(failure));
    co_return std::nullopt;
}

const Logging::Logger& AudioSourceInterface::logger()
{
    // Created once, on first use.
    static const Logging::Logger logger = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.AudioSourceInterface"));
    return logger;
}

/*
 * Loads the orientation sound on a speaker's player service, holds back pings until that load
 * answers, then plays one sound per ping, and unloads the sound on destruction. A LoadState shared
 * by the pinger and the load's completion carries the answered flag, the count of waiting pings
 * and whether the pinger still lives. A completion that arrives after destruction therefore plays
 * nothing. Outcomes are logged at debug level only.
 */
#include "Nodras/NodraPinger.h"

#include "Core/Constants.h"
#include "Core/Error.h"
#include "Session/Nodra/NodraSession.h"
#include "logging/LoggingManager.h"

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraPinger"));
    return instance;
}

QString describe(const Core::Result<void>& outcome)
{
    return outcome.isSuccess() ? QStringLiteral("success")
                               : QStringLiteral("failure(") + Core::describe(outcome.error()) + QLatin1Char(')');
}

// The completion keeps only the pointer, so what must point to text that outlives it, as the
// literals passed here do.
SoundPlayer::Completion logging(const char* what)
{
    return [what](Core::Result<void> outcome) {
        NLOG_DEBUG(logger(), QLatin1String(what) + QStringLiteral(" result: ") + describe(outcome));
    };
}

DBus::Interface playerInterface(const std::shared_ptr<NodraSession>& session)
{
    const QString prefix = QLatin1String(Constants::devicePrefix);
    return DBus::Interface(session->rpcHandler(NodraSession::callTimeout), prefix + QStringLiteral(".ZuPlayer"),
                           QLatin1String(Constants::deviceObjectPathPrefix) + QStringLiteral("/ZuPlayer"),
                           prefix + QStringLiteral(".ZuPlayer"));
}

void play(const SoundPlayer& player)
{
    player.playOneShot(QLatin1String(NodraPinger::audioFilePath), NodraPinger::volume, logging("Play"));
}

} // namespace

NodraPinger::NodraPinger(const std::shared_ptr<NodraSession>& nodraSession)
    : m_soundPlayer(playerInterface(nodraSession))
{
    m_soundPlayer.load(QLatin1String(audioFilePath),
                       [load = m_load, player = m_soundPlayer](Core::Result<void> outcome) {
                           logging("Load")(outcome);
                           load->hasAnswered = true;
                           // Played also after a failed load: the sound may still be
                           // loaded from an earlier pinger, and the play's own outcome
                           // is logged.
                           for (; load->isAlive && load->pendingPings > 0; --load->pendingPings)
                               play(player);
                       });
}

NodraPinger::~NodraPinger()
{
    // Marking the state dead first means a load that answers later plays none of the queued pings.
    m_load->isAlive = false;
    m_soundPlayer.unload(QLatin1String(audioFilePath), logging("Unload"));
}

void NodraPinger::ping()
{
    // Until the load answers, a ping only raises the count. For example, two early pings give two
    // plays once it answers.
    if (!m_load->hasAnswered) {
        ++m_load->pendingPings;
        return;
    }
    play(m_soundPlayer);
}

/*
 * Wraps three D-Bus methods of one interface. Each call passes its method name, a signature string
 * ("s" for a path, "sd" for a path and a double volume) and an argument tuple, and hands the
 * completion on.
 */
#include "Nodras/SoundPlayer.h"

SoundPlayer::SoundPlayer(DBus::Interface interface) : m_interface(std::move(interface)) {}

void SoundPlayer::load(const QString& path, Completion completion) const
{
    m_interface.call(QStringLiteral("Load"), QStringLiteral("s"), DBus::Tuple1<QString>(path), std::move(completion));
}

void SoundPlayer::playOneShot(const QString& path, double volume, Completion completion) const
{
    m_interface.call(QStringLiteral("PlayOneShot"), QStringLiteral("sd"), DBus::Tuple2<QString, double>(path, volume),
                     std::move(completion));
}

void SoundPlayer::unload(const QString& path, Completion completion) const
{
    m_interface.call(QStringLiteral("Unload"), QStringLiteral("s"), DBus::Tuple1<QString>(path), std::move(completion));
}

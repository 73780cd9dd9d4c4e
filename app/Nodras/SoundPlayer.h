#pragma once

#include "Core/Result.h"
#include "DBus/Interface.h"

#include <QString>

#include <functional>

// A speaker's sound-player service: loads, plays and unloads sound files that live
// on the speaker. Each call starts at once and reports its outcome to the completion
// on a later turn.
class SoundPlayer {
public:
    using Completion = std::function<void(Core::Result<void>)>;

    explicit SoundPlayer(DBus::Interface interface);

    const DBus::Interface& interface() const { return m_interface; }

    void load(const QString& path, Completion completion) const;
    void playOneShot(const QString& path, double volume, Completion completion) const;
    void unload(const QString& path, Completion completion) const;

private:
    DBus::Interface m_interface;
};

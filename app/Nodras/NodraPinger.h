#pragma once

#include "Nodras/SoundPlayer.h"

#include <memory>

class NodraSession;

// Plays the orientation sound on one speaker so that the user can find it: loads the
// sound when made, plays it on each ping once the load has answered, and unloads it
// when released. Outcomes go to the debug log only.
class NodraPinger {
public:
    static constexpr const char* audioFilePath = "/usr/lib/olvane/sounds/multi-nodra-orientation.wav";
    static constexpr double volume = 0.3;

    // Calls wait up to 30 seconds for the session to be connected.
    explicit NodraPinger(const std::shared_ptr<NodraSession>& nodraSession);
    ~NodraPinger();
    NodraPinger(const NodraPinger&) = delete;
    NodraPinger& operator=(const NodraPinger&) = delete;

    const SoundPlayer& soundPlayer() const { return m_soundPlayer; }

    void ping();

private:
    // Pings that came before the load answered wait for it, so that the speaker
    // never plays a sound it has not loaded yet.
    struct LoadState {
        bool isAlive = true;
        bool hasAnswered = false;
        int pendingPings = 0;
    };

    SoundPlayer m_soundPlayer;
    std::shared_ptr<LoadState> m_load = std::make_shared<LoadState>();
};

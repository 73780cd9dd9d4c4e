#pragma once

#include "Core/Published.h"
#include "Core/Publisher.h"
#include "Storage/SourceInstance.h"
#include "logging/Logger.h"

#include <QString>

#include <cstddef>
#include <optional>

// The controls of one audio source as the views see them: its state as published
// values and the commands a user can give. This base reaches nothing: its commands
// do nothing and its values keep their initial state; a subclass carries the
// commands out and writes the values. Each publisher gives the current value at
// once, then every value assigned, equal or not, before it reads back. Equal and
// hashed by identity. Main thread.
class SourceInterface {
public:
    using Positions = Storage::SourceInstance::Positions;

    SourceInterface() = default;
    virtual ~SourceInterface() = default;
    SourceInterface(const SourceInterface&) = delete;
    SourceInterface& operator=(const SourceInterface&) = delete;

    // Commands return at once and report nothing back; their effect shows only as
    // later changes of the values.
    virtual void activate() {}
    virtual void deactivate() {}
    virtual void setVolume(double volume) { (void)volume; }
    virtual void mute() {}
    virtual void unmute() {}
    virtual void play() {}
    virtual void pause() {}
    virtual void skipToPrevious() {}
    virtual void skipToNext() {}
    // The new placement of the source's stem handles.
    virtual void setStemPositions(const Positions& positions) { (void)positions; }

    bool needsAuthentication() const { return m_needsAuthentication.value(); }
    Core::Publisher<bool> needsAuthenticationPublisher() const { return m_needsAuthentication.publisher(); }
    double volume() const { return m_volume.value(); }
    Core::Publisher<double> volumePublisher() const { return m_volume.publisher(); }
    bool isMuted() const { return m_isMuted.value(); }
    Core::Publisher<bool> isMutedPublisher() const { return m_isMuted.publisher(); }
    bool isPlaying() const { return m_isPlaying.value(); }
    Core::Publisher<bool> isPlayingPublisher() const { return m_isPlaying.publisher(); }
    bool canPlayPause() const { return m_canPlayPause.value(); }
    Core::Publisher<bool> canPlayPausePublisher() const { return m_canPlayPause.publisher(); }
    bool canSkipToPrevious() const { return m_canSkipToPrevious.value(); }
    Core::Publisher<bool> canSkipToPreviousPublisher() const { return m_canSkipToPrevious.publisher(); }
    bool canSkipToNext() const { return m_canSkipToNext.value(); }
    Core::Publisher<bool> canSkipToNextPublisher() const { return m_canSkipToNext.publisher(); }
    std::optional<QString> artist() const { return m_artist.value(); }
    Core::Publisher<std::optional<QString>> artistPublisher() const { return m_artist.publisher(); }
    std::optional<QString> album() const { return m_album.value(); }
    Core::Publisher<std::optional<QString>> albumPublisher() const { return m_album.publisher(); }
    std::optional<QString> title() const { return m_title.value(); }
    Core::Publisher<std::optional<QString>> titlePublisher() const { return m_title.publisher(); }
    std::optional<double> duration() const { return m_duration.value(); }
    Core::Publisher<std::optional<double>> durationPublisher() const { return m_duration.publisher(); }
    std::optional<double> position() const { return m_position.value(); }
    Core::Publisher<std::optional<double>> positionPublisher() const { return m_position.publisher(); }
    bool canSeek() const { return m_canSeek.value(); }
    Core::Publisher<bool> canSeekPublisher() const { return m_canSeek.publisher(); }

    friend bool operator==(const SourceInterface& a, const SourceInterface& b) { return &a == &b; }
    friend std::size_t qHash(const SourceInterface& source, std::size_t seed = 0) noexcept
    {
        return ::qHash(&source, seed);
    }

    // The logger of the source controls and their command wire, made on first use.
    static const Logging::Logger& logger();

protected:
    // Written by subclasses, on the main thread.
    Core::Published<bool> m_needsAuthentication { false };
    Core::Published<double> m_volume { 0.0 };
    Core::Published<bool> m_isMuted { false };
    Core::Published<bool> m_isPlaying { false };
    Core::Published<bool> m_canPlayPause { false };
    Core::Published<bool> m_canSkipToPrevious { false };
    Core::Published<bool> m_canSkipToNext { false };
    Core::Published<std::optional<QString>> m_artist;
    Core::Published<std::optional<QString>> m_album;
    Core::Published<std::optional<QString>> m_title;
    Core::Published<std::optional<double>> m_duration;
    Core::Published<std::optional<double>> m_position;
    Core::Published<bool> m_canSeek { false };
};

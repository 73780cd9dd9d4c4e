#pragma once

#include "Storage/SourceInstance/RawText.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace Storage::SourceInstanceTypes {

// What a source is playing and which transport commands it takes.
struct TransportControl {
    // A transport command as the speaker names it; unknown commands keep their text.
    class Control : public RawText<Control> {
    public:
        using RawText::RawText;

        static const Control play;
        static const Control pause;
        static const Control next;
        static const Control previous;
        static const Control enableShuffle;
        static const Control disableShuffle;
        static const Control enableRepeatContext;
        static const Control enableRepeatTrack;
        static const Control disableRepeat;
        static const Control stop;

        // Control(rawValue: "play")
        QString description() const;
    };

    enum class RepeatMode { disabled = 0, repeatingContext = 1, repeatingTrack = 2 };
    // The mode with that raw value; nothing for any other number.
    static std::optional<RepeatMode> repeatModeFromRawValue(std::int64_t rawValue);

    bool isPlaying = false;
    bool isShuffling = false;
    double position = 0;
    RepeatMode repeatMode = RepeatMode::disabled;
    QSet<Control> supportedControls;

    friend bool operator==(const TransportControl&, const TransportControl&) = default;
};

size_t qHash(const TransportControl& transportControl, size_t seed = 0) noexcept;

} // namespace Storage::SourceInstanceTypes

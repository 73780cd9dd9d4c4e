/*
 * Defines the named transport commands by the texts the speaker uses, turns repeat-mode numbers
 * into modes and hashes whole transport states. The hash reads the same fields that the defaulted
 * equality compares, so equal states hash equally.
 */
#include "Storage/SourceInstance/TransportControl.h"

#include "ValueTypes/Hasher.h"
#include "ValueTypes/TextForm.h"

namespace Storage::SourceInstanceTypes {

using Control = TransportControl::Control;

const Control Control::play(QStringLiteral("play"));
const Control Control::pause(QStringLiteral("pause"));
const Control Control::next(QStringLiteral("next"));
const Control Control::previous(QStringLiteral("previous"));
const Control Control::enableShuffle(QStringLiteral("enableShuffle"));
const Control Control::disableShuffle(QStringLiteral("disableShuffle"));
const Control Control::enableRepeatContext(QStringLiteral("enableRepeatContext"));
const Control Control::enableRepeatTrack(QStringLiteral("enableRepeatTrack"));
const Control Control::disableRepeat(QStringLiteral("disableRepeat"));
const Control Control::stop(QStringLiteral("stop"));

QString Control::description() const
{
    return TextForm::Record("Control").field("rawValue", rawValue()).text();
}

std::optional<TransportControl::RepeatMode> TransportControl::repeatModeFromRawValue(std::int64_t rawValue)
{
    // The numbers match the enum's declared values, so 3 or -1 yields nullopt and the caller can
    // tell that a mode is unknown.
    switch (rawValue) {
    case 0:
        return RepeatMode::disabled;
    case 1:
        return RepeatMode::repeatingContext;
    case 2:
        return RepeatMode::repeatingTrack;
    default:
        return std::nullopt;
    }
}

size_t qHash(const TransportControl& transportControl, size_t seed) noexcept
{
    // Fields are mixed in declaration order. The double position goes through Hasher's double
    // overload, so positions of 0 and -0 agree. The repeat mode enters as its int value (0 to 2),
    // and the control set enters as its own hash.
    return Hasher(seed)
        .add(transportControl.isPlaying)
        .add(transportControl.isShuffling)
        .add(transportControl.position)
        .add(static_cast<int>(transportControl.repeatMode))
        .add(qHash(transportControl.supportedControls))
        .result();
}

} // namespace Storage::SourceInstanceTypes

/*
 * Defines the three named source states, each holding the exact text the speaker uses for it.
 */
#include "Storage/SourceInstance/State.h"

namespace Storage::SourceInstanceTypes {

const State State::disconnected(QStringLiteral("disconnected"));
const State State::idle(QStringLiteral("idle"));
const State State::producing(QStringLiteral("producing"));

} // namespace Storage::SourceInstanceTypes

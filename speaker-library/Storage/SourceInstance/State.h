#pragma once

#include "Storage/SourceInstance/RawText.h"

namespace Storage::SourceInstanceTypes {

// Whether a source is connected and producing sound; other texts are kept.
class State : public RawText<State> {
public:
    using RawText::RawText;

    static const State disconnected;
    static const State idle;
    static const State producing;
};

} // namespace Storage::SourceInstanceTypes

#pragma once

#include "Storage/SourceInstance/RawText.h"

namespace Storage::SourceInstanceTypes {

// The kind of an audio source; kinds the system does not name keep their text.
class SourceType : public RawText<SourceType> {
public:
    using RawText::RawText;

    static const SourceType reference;
    static const SourceType usbhost;
    static const SourceType usbgadget;
    static const SourceType hdmi;
    static const SourceType airplay2;
    static const SourceType spotify;
    static const SourceType file;
};

} // namespace Storage::SourceInstanceTypes

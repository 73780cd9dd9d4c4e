/*
 * Defines the source kinds the system knows, each as its raw text. A kind the cloud sends outside
 * this list is still kept as the text it came with.
 */
#include "Storage/SourceInstance/SourceType.h"

namespace Storage::SourceInstanceTypes {

const SourceType SourceType::reference(QStringLiteral("reference"));
const SourceType SourceType::usbhost(QStringLiteral("usbhost"));
const SourceType SourceType::usbgadget(QStringLiteral("usbgadget"));
const SourceType SourceType::hdmi(QStringLiteral("hdmi"));
const SourceType SourceType::airplay2(QStringLiteral("airplay2"));
const SourceType SourceType::spotify(QStringLiteral("spotify"));
const SourceType SourceType::file(QStringLiteral("file"));

} // namespace Storage::SourceInstanceTypes

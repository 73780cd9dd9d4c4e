#pragma once

#include <QHash>
#include <QUrl>

namespace Storage::SourceInstanceTypes {

// Where the picture of what a source plays can be fetched.
struct Artwork {
    QUrl artworkURL;

    friend bool operator==(const Artwork&, const Artwork&) = default;
    friend size_t qHash(const Artwork& artwork, size_t seed = 0) noexcept { return qHash(artwork.artworkURL, seed); }
};

} // namespace Storage::SourceInstanceTypes

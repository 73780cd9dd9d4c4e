#pragma once

#include "Storage/Identifiers.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace Storage::SourceInstanceTypes {

// Where one handle of a source stands in the room.
struct Position {
    // The four handles; their raw texts also name them towards the speaker.
    enum class Key { source, left, center, right };
    // "0", "L", "C", "R"
    static QString rawValue(Key key);
    // The key with exactly that raw text (case matters); nothing for any other.
    static std::optional<Key> key(QStringView rawValue);

    double x = 0;
    double y = 0;
    double rotation = 0;
    // The speaker the handle snaps to.
    std::optional<NodraSerialNumber> snapToNodra;
    QString version;

    friend bool operator==(const Position&, const Position&) = default;
};

size_t qHash(Position::Key key, size_t seed = 0) noexcept;
size_t qHash(const Position& position, size_t seed = 0) noexcept;

} // namespace Storage::SourceInstanceTypes

#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace JSON {

// One step on the way from a document's root to a value: an object member's key or
// an array element's index.
struct CodingKey {
    QString stringValue;
    std::optional<qsizetype> intValue;

    static CodingKey key(QString key) { return {std::move(key), std::nullopt}; }
    static CodingKey index(qsizetype index) { return {QString::number(index), index}; }

    bool operator==(const CodingKey&) const = default;
};

using CodingPath = QList<CodingKey>;

// "places[0].rooms[2].name"; empty for the root.
QString codingPathText(const CodingPath& path);

} // namespace JSON

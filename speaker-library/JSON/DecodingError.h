#pragma once

#include "Core/Error.h"
#include "JSON/CodingKey.h"

namespace JSON {

// Why JSON could not be read as the requested type, and where. Every record fails
// with this type, so callers can tell bad data apart from their own errors. The text
// names the kind, the coding path and at most a byte position, never the input
// itself: what failed to decode may be a token, and errors reach log lines.
class DecodingError : public Core::Error {
public:
    enum class Kind {
        keyNotFound,   // a required member is missing
        valueNotFound, // a required value is null
        typeMismatch,  // a value of another JSON type
        dataCorrupted, // not JSON at all, or a value out of range or not allowed
    };

    // For keyNotFound the path ends with the missing key.
    DecodingError(Kind kind, CodingPath codingPath, QString debugDescription);

    Kind kind() const { return m_kind; }
    const CodingPath& codingPath() const { return m_codingPath; }
    const QString& debugDescription() const { return m_debugDescription; }

    QString typeName() const override { return QStringLiteral("DecodingError"); }
    // "typeMismatch at places[0].lat: Expected a number but found a string."
    QString description() const override;

    static QString kindName(Kind kind);

private:
    Kind m_kind;
    CodingPath m_codingPath;
    QString m_debugDescription;
};

} // namespace JSON

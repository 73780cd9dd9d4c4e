#pragma once

#include "Core/Error.h"
#include "JSON/CodingKey.h"

namespace JSON {

// A value that JSON cannot carry, such as an infinite or NaN number. Thrown instead
// of writing null in its place.
class EncodingError : public Core::Error {
public:
    enum class Kind { invalidValue };

    EncodingError(Kind kind, QString debugDescription);

    Kind kind() const { return m_kind; }
    const QString& debugDescription() const { return m_debugDescription; }

    QString typeName() const override { return QStringLiteral("EncodingError"); }
    QString description() const override;

private:
    Kind m_kind;
    QString m_debugDescription;
};

} // namespace JSON

/*
 * Turns a decoding failure into readable text. codingPathText joins the path's keys with dots and
 * puts indexes in brackets. description() puts the kind's name first and adds " at " and the path
 * only when the path is not empty.
 */
#include "JSON/DecodingError.h"

namespace JSON {

QString codingPathText(const CodingPath& path)
{
    QString text;
    for (const CodingKey& key : path) {
        // An index attaches to whatever came before it without a dot, so a path that starts with
        // an index reads "[0].name".
        if (key.intValue) {
            text += u'[' + key.stringValue + u']';
        } else {
            if (!text.isEmpty())
                text += u'.';
            text += key.stringValue;
        }
    }
    return text;
}

DecodingError::DecodingError(Kind kind, CodingPath codingPath, QString debugDescription)
    : m_kind(kind), m_codingPath(std::move(codingPath)),
      m_debugDescription(std::move(debugDescription))
{
}

QString DecodingError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::keyNotFound:
        return QStringLiteral("keyNotFound");
    case Kind::valueNotFound:
        return QStringLiteral("valueNotFound");
    case Kind::typeMismatch:
        return QStringLiteral("typeMismatch");
    case Kind::dataCorrupted:
        return QStringLiteral("dataCorrupted");
    }
    return QString();
}

QString DecodingError::description() const
{
    const QString path = codingPathText(m_codingPath);
    return kindName(m_kind) + (path.isEmpty() ? QString() : QLatin1String(" at ") + path)
        + QLatin1String(": ") + m_debugDescription;
}

} // namespace JSON

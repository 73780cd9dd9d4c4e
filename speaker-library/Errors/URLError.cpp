/*
 * Gives URLError its retry attribute, which is transient only for timedOut and
 * networkConnectionLost. Its text is URLError(code), then ": message" and " [url]" when each is
 * present, with the URL fully encoded.
 */
#include "Errors/URLError.h"

URLError::URLError(int code, QString message, QUrl failingURL)
    : m_code(code), m_message(std::move(message)), m_failingURL(std::move(failingURL))
{
}

ErrorAttributes URLError::attributes() const
{
    if (m_code == timedOut || m_code == networkConnectionLost)
        return ErrorAttributes::transient();
    return {};
}

QString URLError::description() const
{
    QString text = QStringLiteral("URLError(%1)").arg(m_code);
    if (!m_message.isEmpty())
        text += QLatin1String(": ") + m_message;
    if (!m_failingURL.isEmpty())
        text += QLatin1String(" [") + m_failingURL.toString(QUrl::FullyEncoded) + u']';
    return text;
}

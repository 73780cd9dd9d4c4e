#pragma once

// The public half of a P-256 signing key in its raw form: X then Y of the public
// point, 32 bytes each, big-endian.

#include <QByteArray>

namespace Security {

class P256PublicKey {
public:
    explicit P256PublicKey(QByteArray rawRepresentation)
        : m_rawRepresentation(std::move(rawRepresentation))
    {
    }

    const QByteArray& rawRepresentation() const { return m_rawRepresentation; }

private:
    QByteArray m_rawRepresentation;
};

} // namespace Security

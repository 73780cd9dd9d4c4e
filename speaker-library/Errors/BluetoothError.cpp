/*
 * Maps a Bluetooth central failure code to its retry attribute through a fixed table. It also
 * formats the error as BluetoothError(code), followed by the message when there is one.
 */
#include "Errors/BluetoothError.h"

#include <array>

BluetoothError::BluetoothError(int code, QString message) : m_code(code), m_message(std::move(message))
{
}

ErrorAttributes BluetoothError::attributes() const
{
    // Indexed by code; a code outside the table retries nothing.
    static constexpr std::array<bool, 11> transientByCode = {
        true, false, false, true, false, false, true, true, false, false, true};
    // Negative codes and codes of 11 or more fall outside the table and get empty attributes.
    // Example: code 7 reads index 7, which is true, so the error is transient.
    if (m_code < 0 || m_code >= static_cast<int>(transientByCode.size()))
        return {};
    return transientByCode[static_cast<std::size_t>(m_code)] ? ErrorAttributes::transient()
                                                              : ErrorAttributes();
}

QString BluetoothError::description() const
{
    QString text = QStringLiteral("BluetoothError(%1)").arg(m_code);
    // The message is added only when it is not empty, giving "BluetoothError(3): text" or just
    // "BluetoothError(3)".
    if (!m_message.isEmpty())
        text += QLatin1String(": ") + m_message;
    return text;
}

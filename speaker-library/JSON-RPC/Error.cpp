/*
 * Converts a JSON-RPC error to and from its JSON object and formats it as readable text.
 */
#include "JSON-RPC/Error.h"

#include "JSON/Coding.h"

namespace JSONRPC {

Error::Error(Code code, QString message) : m_code(code), m_message(std::move(message)) {}

Error Error::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // Read as a 64-bit integer, so any code fits, whether or not it is one of the named constants.
    const qint64 code = object.required<qint64>("code");
    return Error(Code { code }, object.required<QString>("message"));
}

JSON::Value Error::toJSON() const
{
    return JSON::ObjectWriter()
        .required("code", qint64(m_code.rawValue))
        .required("message", m_message)
        .take();
}

QString Error::description() const
{
    return QStringLiteral("Error(code: %1, message: \"%2\")").arg(m_code.rawValue).arg(m_message);
}

} // namespace JSONRPC

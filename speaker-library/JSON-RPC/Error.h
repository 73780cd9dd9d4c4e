#pragma once

// The error object of a JSON-RPC error answer, thrown by the call it answers. Only
// "code" and "message" are kept; it is never transient.

#include "Core/Error.h"
#include "JSON/Reader.h"

#include <QString>
#include <QtGlobal>

namespace JSONRPC {

class Error : public Core::Error {
public:
    // Any integer is a code; the constants are the ones JSON-RPC 2.0 names.
    struct Code {
        qint64 rawValue = 0;

        static const Code serverError;    // -32099
        static const Code parseError;     // -32700
        static const Code invalidRequest; // -32600
        static const Code methodNotFound; // -32601
        static const Code invalidParams;  // -32602
        static const Code internalError;  // -32603

        friend bool operator==(Code, Code) = default;
    };

    Error(Code code, QString message);

    Code code() const { return m_code; }
    const QString& message() const { return m_message; }

    // {"code": integer, "message": string}; other members, "data" among them, are dropped.
    static Error fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;

    QString typeName() const override { return QStringLiteral("Error"); }
    // Error(code: -32601, message: "Method not found")
    QString description() const override;

    friend bool operator==(const Error& a, const Error& b)
    {
        return a.m_code == b.m_code && a.m_message == b.m_message;
    }

private:
    Code m_code;
    QString m_message;
};

inline constexpr Error::Code Error::Code::serverError { -32099 };
inline constexpr Error::Code Error::Code::parseError { -32700 };
inline constexpr Error::Code Error::Code::invalidRequest { -32600 };
inline constexpr Error::Code Error::Code::methodNotFound { -32601 };
inline constexpr Error::Code Error::Code::invalidParams { -32602 };
inline constexpr Error::Code Error::Code::internalError { -32603 };

} // namespace JSONRPC

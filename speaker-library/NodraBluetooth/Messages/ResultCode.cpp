/*
 * Maps each ResultCode to its wire text and to its description name through one table, and maps
 * wire text back to a code. text and description index the table by the enum's value, while
 * resultCodeFromText scans the table in order. The JSON coding decodes through that scan and
 * encodes through text.
 */
#include "NodraBluetooth/Messages/ResultCode.h"

#include <array>
#include <utility>

namespace NodraBluetooth::Messages {

namespace {

struct Entry {
    ResultCode code;
    const char* text;
    const char* name;
};

// entryOf relies on entry i holding the code whose underlying value is i, so entries must stay in
// enum order with no gaps. The size must equal the number of codes.
constexpr std::array<Entry, 14> entries = {{
    {ResultCode::noError, "noerr", "noError"},
    {ResultCode::parseError, "prserr", "parseError"},
    {ResultCode::invalidSize, "invsize", "invalidSize"},
    {ResultCode::invalidRequest, "invreq", "invalidRequest"},
    {ResultCode::invalidArgument, "invarg", "invalidArgument"},
    {ResultCode::invalidSSID, "invssid", "invalidSSID"},
    {ResultCode::badSSID, "badssid", "badSSID"},
    {ResultCode::invalidPassphrase, "invpass", "invalidPassphrase"},
    {ResultCode::badPassphrase, "badpass", "badPassphrase"},
    {ResultCode::passphraseRequired, "passreq", "passphraseRequired"},
    {ResultCode::alreadyConnected, "alrdyconn", "alreadyConnected"},
    {ResultCode::operationTimedOut, "opout", "operationTimedOut"},
    {ResultCode::operationAborted, "opabrt", "operationAborted"},
    {ResultCode::unknownError, "unknerr", "unknownError"},
}};

const Entry& entryOf(ResultCode code)
{
    // Indexes directly by the enum value, with no search.
    return entries[std::size_t(code)];
}

} // namespace

QString text(ResultCode code)
{
    return QString::fromLatin1(entryOf(code).text);
}

std::optional<ResultCode> resultCodeFromText(const QString& text)
{
    // The match is exact and case-sensitive: for example "invreq" gives invalidRequest, but
    // "INVREQ" gives none.
    for (const Entry& entry : entries) {
        if (text == QLatin1String(entry.text))
            return entry.code;
    }
    return std::nullopt;
}

QString description(ResultCode code)
{
    return QString::fromLatin1(entryOf(code).name);
}

} // namespace NodraBluetooth::Messages

NodraBluetooth::Messages::ResultCode
JSON::Coding<NodraBluetooth::Messages::ResultCode>::decode(const JSON::Reader& reader)
{
    const std::optional<NodraBluetooth::Messages::ResultCode> code =
        NodraBluetooth::Messages::resultCodeFromText(reader.string());
    if (!code)
        reader.fail(DecodingError::Kind::dataCorrupted, QStringLiteral("Not one of the known result codes."));
    return *code;
}

JSON::Value JSON::Coding<NodraBluetooth::Messages::ResultCode>::encode(NodraBluetooth::Messages::ResultCode code)
{
    // Written as the short wire text, never as the description name: for example operationTimedOut
    // becomes "opout".
    return Coding<QString>::encode(NodraBluetooth::Messages::text(code));
}

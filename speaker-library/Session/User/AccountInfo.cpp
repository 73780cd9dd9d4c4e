/*
 * Turns an account's AccountInfo into JSON and back, and reads and writes it as "account.json" in
 * a given folder. fromJSON checks the format version and the environment by hand and reports a bad
 * value at its own key; read and write join the folder with fileName and go through Core::Files.
 */
#include "Session/User/AccountInfo.h"

#include "Core/Files.h"

#include <QDir>

AccountInfo AccountInfo::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    AccountInfo info;
    // Only 1 and 2 map to a version. Any other integer, such as 3, is reported as dataCorrupted
    // with the number in the message.
    info.formatVersion = object.withMember("formatVersion", [](const JSON::Reader& member) {
        const qint64 number = member.integer();
        if (number == 1)
            return FormatVersion::v1;
        if (number == 2)
            return FormatVersion::v2;
        member.fail(JSON::DecodingError::Kind::dataCorrupted,
                    QStringLiteral("Unknown format version %1.").arg(number));
    });
    info.sessionIdentifier = object.required<UserSessionIdentifier>("sessionIdentifier");
    info.olvaneID = object.required<OlvaneCloud::Types::OlvaneID>("olvaneID");
    // The environment is stored as its raw text. Text that userSessionEnvironment does not list
    // gives no value and is reported as dataCorrupted.
    info.environment = object.withMember("environment", [](const JSON::Reader& member) {
        const auto environment = userSessionEnvironment(member.string());
        if (!environment)
            member.fail(JSON::DecodingError::Kind::dataCorrupted,
                        QStringLiteral("Not an environment."));
        return *environment;
    });
    return info;
}

JSON::Value AccountInfo::toJSON() const
{
    // formatVersion is written as its enum number (1 or 2) and environment as its raw text. These
    // are the forms fromJSON accepts, so a written file reads back equal.
    return JSON::ObjectWriter()
        .required("formatVersion", qint64(formatVersion))
        .required("sessionIdentifier", sessionIdentifier)
        .required("olvaneID", olvaneID)
        .required("environment", rawValue(environment))
        .take();
}

AccountInfo AccountInfo::read(const QString& directory)
{
    return JSON::decode<AccountInfo>(Core::Files::read(QDir(directory).filePath(QLatin1String(fileName))));
}

void AccountInfo::write(const QString& directory) const
{
    // Object members are kept sorted by key, so the text is the same for the same info.
    const std::string text = toJSON().dump(2);
    Core::Files::writeAtomically(QDir(directory).filePath(QLatin1String(fileName)),
                                 QByteArray::fromStdString(text));
}

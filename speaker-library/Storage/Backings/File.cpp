#include "Storage/Backings/File.h"

#include "Core/Constants.h"
#include "JSON/Coding.h"
#include "logging/LoggingManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Storage::Backings {

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.Storage.Backings.File"));
    return instance;
}

// The version a file declares. Any integer reads; only 1 is written.
template <typename Tag>
struct FormatVersion {
    qint64 rawValue = 1;

    static FormatVersion fromJSON(const JSON::Reader& reader) { return FormatVersion{reader.integer()}; }
    JSON::Value toJSON() const { return JSON::Coding<qint64>::encode(rawValue); }
};

// One file's content: its version and one cloud record under the record's key.
template <typename Record, const char* recordKey>
struct Wrapper {
    FormatVersion<Wrapper> formatVersion;
    Record record;

    static Wrapper fromJSON(const JSON::Reader& reader)
    {
        const JSON::ObjectReader object = reader.object();
        return Wrapper{object.required<FormatVersion<Wrapper>>("formatVersion"), object.required<Record>(recordKey)};
    }
    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter().required("formatVersion", formatVersion).required(recordKey, record).take();
    }
};

constexpr char placesKey[] = "places";
constexpr char userInfoKey[] = "userInfo";
using PlacesWrapper = Wrapper<OlvaneCloud::Types::Places, placesKey>;
using UserInfoWrapper = Wrapper<OlvaneCloud::Types::UserInfo, userInfoKey>;

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

template <typename WrapperType>
WrapperType read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw File::Error(File::Error::Case::readFailed, fileName(path), file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw File::Error(File::Error::Case::readFailed, fileName(path), file.errorString());
    return JSON::decode<WrapperType>(bytes);
}

template <typename WrapperType>
void write(const QString& path, const WrapperType& wrapper)
{
    const QByteArray bytes = JSON::encode(wrapper);
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw File::Error(File::Error::Case::writeFailed, info.fileName(), QStringLiteral("cannot make its folder"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw File::Error(File::Error::Case::writeFailed, info.fileName(), file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw File::Error(File::Error::Case::writeFailed, info.fileName(), file.errorString());
}

} // namespace

File::Error::Error(Case errorCase, QString fileName, QString reason)
    : m_case(errorCase)
    , m_fileName(std::move(fileName))
    , m_reason(std::move(reason))
{
}

QString File::Error::description() const
{
    const QString action = m_case == Case::readFailed ? QStringLiteral("Cannot read ") : QStringLiteral("Cannot write ");
    return action + m_fileName + QStringLiteral(": ") + m_reason;
}

File::File(QString placesURL, QString userInfoURL)
    : m_placesURL(std::move(placesURL))
    , m_userInfoURL(std::move(userInfoURL))
{
}

std::shared_ptr<StorageBackingContext> File::context() const
{
    std::lock_guard lock(m_contextMutex);
    return m_context;
}

void File::setContext(std::shared_ptr<StorageBackingContext> context)
{
    const bool attached = context != nullptr;
    {
        std::lock_guard lock(m_contextMutex);
        m_context = std::move(context);
    }
    if (!attached)
        return;
    loadPlaces();
    loadUserInfo();
}

void File::loadPlaces()
{
    try {
        const PlacesWrapper wrapper = read<PlacesWrapper>(m_placesURL);
        if (std::shared_ptr<StorageBackingContext> current = context())
            current->didReceive(wrapper.record);
    } catch (const std::exception& error) {
        NLOG_AT(logger(), Logging::Level::error, "loadPlaces()", Core::describe(error));
    }
}

void File::loadUserInfo()
{
    try {
        const UserInfoWrapper wrapper = read<UserInfoWrapper>(m_userInfoURL);
        if (std::shared_ptr<StorageBackingContext> current = context())
            current->didReceive(wrapper.record);
    } catch (const std::exception& error) {
        NLOG_AT(logger(), Logging::Level::error, "loadUserInfo()", Core::describe(error));
    }
}

void File::save(const OlvaneCloud::Types::Places& places)
{
    try {
        write(m_placesURL, PlacesWrapper{{}, places});
    } catch (const std::exception& error) {
        NLOG_AT(logger(), Logging::Level::error, "save(_:)", Core::describe(error));
    }
}

void File::save(const OlvaneCloud::Types::UserInfo& userInfo)
{
    try {
        write(m_userInfoURL, UserInfoWrapper{{}, userInfo});
    } catch (const std::exception& error) {
        NLOG_AT(logger(), Logging::Level::error, "save(_:)", Core::describe(error));
    }
}

} // namespace Storage::Backings

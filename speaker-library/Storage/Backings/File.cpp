/*
 * Stores the place tree and the profile as two JSON files, each an object holding a format version
 * and the record under its own key. Giving the backing a context starts both loads. The profile is
 * read and decoded on the calling thread and reported at once. The place tree goes to the context
 * as a closure that reads and decodes the file when the context runs it. Saves wrap the record
 * with the default version and write it through store(), which, like read(), catches any
 * std::exception and logs it.
 */
#include "Storage/Backings/File.h"

#include "Core/Constants.h"
#include "Core/Files.h"
#include "JSON/Coding.h"
#include "logging/LoggingManager.h"

#include <QFileInfo>

namespace Storage::Backings {

namespace {

const Logging::Logger& logger()
{
    // Built once, on first use. Function-local static initialization is thread-safe, so loads from
    // different threads share one logger.
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.Storage.Backings.File"));
    return instance;
}

// The version a file declares. Any integer reads; only 1 is written.
template <typename Tag>
struct FormatVersion {
    // Defaults to 1, so the {} in save() writes version 1. A decoded file keeps whatever integer
    // it held, and nothing here compares it.
    qint64 rawValue = 1;

    static FormatVersion fromJSON(const JSON::Reader& reader) { return FormatVersion{reader.integer()}; }
    JSON::Value toJSON() const { return JSON::Coding<qint64>::encode(rawValue); }
};

// One file's content: its version and one cloud record under the record's key.
template <typename Record, const char* recordKey>
struct Wrapper {
    // Tagged with Wrapper itself, so each file kind has a distinct version type.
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

// Arrays with static storage, so their addresses can be the non-type template argument recordKey;
// a string literal could not be used there.
constexpr char placesKey[] = "places";
constexpr char userInfoKey[] = "userInfo";
using PlacesWrapper = Wrapper<OlvaneCloud::Types::Places, placesKey>;
using UserInfoWrapper = Wrapper<OlvaneCloud::Types::UserInfo, userInfoKey>;

} // namespace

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
    // Taken before the move below, which leaves context empty.
    const bool attached = context != nullptr;
    {
        std::lock_guard lock(m_contextMutex);
        // The lock is released before loading because both loads take it again through context(),
        // and std::mutex is not recursive.
        m_context = std::move(context);
    }
    // A null context only clears the stored one and reads nothing.
    if (!attached)
        return;
    loadPlaces();
    loadUserInfo();
}

void File::loadPlaces()
{
    // Fetched again rather than passed in, so a context cleared after setContext stops the load.
    const std::shared_ptr<StorageBackingContext> current = context();
    if (!current)
        return;
    // Captures only the path, not this, so the closure still works if the context runs it after
    // the backing is gone. A file that cannot be read or decoded yields nullopt.
    current->didReceivePlaces([path = m_placesURL]() -> std::optional<OlvaneCloud::Types::Places> {
        std::optional<PlacesWrapper> wrapper = read<PlacesWrapper>(path, "loadPlaces()");
        if (!wrapper)
            return std::nullopt;
        return std::move(wrapper->record);
    });
}

void File::loadUserInfo()
{
    // Read and decoded before the context is checked. The context is fetched again afterwards, so
    // a detach during the read drops the result.
    const std::optional<UserInfoWrapper> wrapper = read<UserInfoWrapper>(m_userInfoURL, "loadUserInfo()");
    if (!wrapper)
        return;
    if (const std::shared_ptr<StorageBackingContext> current = context())
        current->didReceive(wrapper->record);
}

template <typename WrapperType>
std::optional<WrapperType> File::read(const QString& path, const char* function)
{
    try {
        // Any std::exception from reading or decoding is caught. The function name tags the log
        // line so that the two loads can be told apart.
        return JSON::decode<WrapperType>(Core::Files::read(path));
    } catch (const std::exception& error) {
        NLOG_AT(logger(), Logging::Level::error, function, Core::describe(error));
        return std::nullopt;
    }
}

void File::save(const OlvaneCloud::Types::Places& places)
{
    // {} value-initializes formatVersion, giving rawValue 1.
    store(m_placesURL, PlacesWrapper{{}, places});
}

void File::save(const OlvaneCloud::Types::UserInfo& userInfo)
{
    store(m_userInfoURL, UserInfoWrapper{{}, userInfo});
}

template <typename WrapperType>
void File::store(const QString& path, const WrapperType& wrapper)
{
    try {
        const QByteArray bytes = JSON::encode(wrapper);
        // The parent folder, for example a/b for a/b/places.json, is made first so that the write
        // has a folder to go into.
        const QString folder = QFileInfo(path).absolutePath();
        Core::Files::makeFolder(folder);
        Core::Files::writeAtomically(path, bytes);
    } catch (const std::exception& error) {
        NLOG_AT(logger(), Logging::Level::error, "save(_:)", Core::describe(error));
    }
}

} // namespace Storage::Backings

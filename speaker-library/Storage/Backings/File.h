#pragma once

#include "Storage/StorageBacking.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace Storage::Backings {

// Keeps a copy of the account's place tree and profile in two files, so that a
// restarted application shows the account at once. Attaching it (giving it a
// context) reads both files and reports what decodes; the place tree, which may be
// megabytes, is read and decoded where the context handles its reports (the backing
// manager's queue), not on the attaching thread. Every tree or profile that another
// backing reports is written whole. Failures are logged, never thrown.
// Files: {"formatVersion": 1, "places": <tree>} and {"formatVersion": 1,
// "userInfo": <profile>}; any integer version reads like 1.
class File : public StorageBacking {
public:
    // Paths of the two files; nothing is touched yet.
    File(QString placesURL, QString userInfoURL);

    const QString& placesURL() const { return m_placesURL; }
    const QString& userInfoURL() const { return m_userInfoURL; }

    std::shared_ptr<StorageBackingContext> context() const override;
    // A present context reads "places.json", then "userInfo.json", and reports each
    // that decodes; the place tree goes to the context as a read to run in its turn.
    void setContext(std::shared_ptr<StorageBackingContext> context) override;

    // Writes the whole file atomically (the previous file stays whole when writing
    // fails), making its folder when missing.
    void save(const OlvaneCloud::Types::Places& places) override;
    void save(const OlvaneCloud::Types::UserInfo& userInfo) override;

private:
    void loadPlaces();
    void loadUserInfo();
    // Reads and decodes one file, or logs why it could not.
    template <typename Wrapper>
    static std::optional<Wrapper> read(const QString& path, const char* function);
    // Writes one file, or logs why it could not.
    template <typename Wrapper>
    void store(const QString& path, const Wrapper& wrapper);

    const QString m_placesURL;
    const QString m_userInfoURL;
    mutable std::mutex m_contextMutex;
    std::shared_ptr<StorageBackingContext> m_context;
};

} // namespace Storage::Backings

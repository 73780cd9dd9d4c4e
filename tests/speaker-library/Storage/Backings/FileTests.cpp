/*
 * Tests the File backing, which keeps the place tree and the user profile in two JSON files, each
 * wrapped with a formatVersion field. It reads both files, places first, whenever it is given a
 * context, and each save writes only the file for the record saved. The Files helper gives each
 * case its own temporary paths, RecordingContext records what was reported and in what order, and
 * LogCapture, filtered by the File label, counts logged errors. The cases cover the file format,
 * damaged or foreign content, failed saves, a missing folder, a round trip through two
 * AccountStorage models, and reading the tree off the thread that creates the model.
 */
#include "Storage/AccountStorage.h"
#include "Storage/Backings/File.h"

#include "AccountFixtures.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "PlaceTreeGenerator.h"
#include "RecordingBacking.h"
#include "RecordingContext.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

using namespace TestSupport;
using Storage::AccountStorage;
using Storage::Backings::File;

namespace {

// LogCapture::install() is called during static initialisation, so each LogCapture made in a test
// can collect the entries that carry fileLabel.
const bool logCaptureInstalled = LogCapture::install();
const QString fileLabel = QStringLiteral("com.olvane.NodraTower.Storage.Backings.File");

// Returns an empty array when the file cannot be opened, so a missing file reads as empty content.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An ASSERT failure here returns only from this helper, but it still marks the test failed.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

// Decodes the fixture again on each call, so tests compare against a fresh value.
OlvaneCloud::Types::Places fixtureTree()
{
    return JSON::decode<OlvaneCloud::Types::Places>(contentOf(fixturePath(QStringLiteral("places.json"))));
}

// Each Files has its own temporary directory, so cases in a loop do not share files.
struct Files {
    TempDir dir;
    QString places = dir.filePath(QStringLiteral("places.json"));
    QString userInfo = dir.filePath(QStringLiteral("userInfo.json"));

    // Returns a new File on each call, which lets tests read back through a backing that did not
    // write the files.
    std::shared_ptr<File> backing() const { return std::make_shared<File>(places, userInfo); }
};

} // namespace

// Attaching reads the places file and then the profile file, and reports each in that order.
TEST(FileBackingTests, AttachingReadsBothFilesInOrderAndReportsWhatTheyHold)
{
    Files files;
    // Written by two separate backings, so the reads below come only from disk.
    files.backing()->save(fixtureTree());
    files.backing()->save(userInfo(QStringLiteral("user-1")));

    LogCapture log(fileLabel);
    auto backing = files.backing();
    // A null context makes the backing read nothing, so no error is logged even for files that
    // would be read.
    backing->setContext(nullptr); // reads nothing: no error for files it would read
    EXPECT_TRUE(log.entries().isEmpty());

    auto context = std::make_shared<RecordingContext>();
    backing->setContext(context);
    // Places are reported before userInfo.
    EXPECT_EQ(context->reports(), (QStringList{QStringLiteral("places"), QStringLiteral("userInfo")}));
    EXPECT_EQ(context->places(), QList{fixtureTree()});
    EXPECT_EQ(context->userInfos(), QList{userInfo(QStringLiteral("user-1"))});
    EXPECT_EQ(backing->context(), context);

    // Setting the same context again reads both files again, which takes the count to four.
    backing->setContext(context); // the same context again (resume) reads again
    EXPECT_EQ(context->reports().size(), 4);
    EXPECT_TRUE(log.entries().isEmpty());
}

// A save writes only its own file, wrapped as formatVersion 1 with the record beside it.
TEST(FileBackingTests, SavedFilesHoldVersionOneAndTheRecordAndTouchOnlyTheirOwnFile)
{
    Files files;
    auto backing = files.backing();
    // Saving the tree does not create the profile file.
    backing->save(OlvaneCloud::Types::Places{});
    EXPECT_FALSE(QFileInfo::exists(files.userInfo));
    // Parsed JSON is compared, so key order and whitespace do not matter; an empty tree encodes as
    // empty places and unassigned_nodras arrays.
    EXPECT_EQ(nlohmann::json::parse(contentOf(files.places).toStdString()),
              nlohmann::json::parse(R"({"formatVersion": 1, "places": {"places": [], "unassigned_nodras": []}})"));

    const QByteArray places = contentOf(files.places);
    backing->save(userInfo(QStringLiteral("user-1")));
    // Saving the profile leaves the places file byte for byte unchanged.
    EXPECT_EQ(contentOf(files.places), places);
    const auto written = nlohmann::json::parse(contentOf(files.userInfo).toStdString());
    EXPECT_EQ(written.at("formatVersion"), 1);
    EXPECT_EQ(written.at("userInfo").at("olvane_id"), "user-1");
}

// Damaged or foreign content is logged once and reported as nothing; it neither
// keeps the profile from loading nor gets replaced by the load.
TEST(FileBackingTests, ReadingDamagedPlaceFiles)
{
    // The fixture tree's own JSON, used to build wrapped and damaged variants.
    const QByteArray tree = JSON::encode(fixtureTree());
    struct Case {
        const char* what;
        std::optional<QByteArray> content; // absent: no file at all
        bool reported;
    };
    // By this table, any integer formatVersion is accepted, including 0, negative and 2 with extra
    // keys, while a text or fractional version, a missing key, a wrong shape or a broken body
    // yields no report.
    const Case cases[] = {
        {"version 1", "{\"formatVersion\": 1, \"places\": " + tree + "}", true},
        {"version 2", "{\"places\": " + tree + ", \"formatVersion\": 2, \"other\": true}", true},
        {"version 0", "{\"formatVersion\": 0, \"places\": " + tree + "}", true},
        {"negative version", "{\"formatVersion\": -7, \"places\": " + tree + "}", true},
        {"no file (first start)", std::nullopt, false},
        {"empty file", "", false},
        {"not JSON", "places: +15557777 none", false},
        {"version as text", "{\"formatVersion\": \"1\", \"places\": " + tree + "}", false},
        {"fractional version", "{\"formatVersion\": 1.5, \"places\": " + tree + "}", false},
        {"no version", "{\"places\": " + tree + "}", false},
        {"no places", "{\"formatVersion\": 1}", false},
        {"bare list of places", "{\"formatVersion\": 1, \"places\": []}", false},
        {"a place that does not decode",
         R"({"formatVersion": 1, "places": {"places": [{"name": "+15557777"}], "unassigned_nodras": []}})", false},
        {"a truncated file", "{\"formatVersion\": 1, \"places\": " + tree.left(tree.size() / 2), false},
        {"the tree without a wrapper", tree, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        Files files;
        // An absent content leaves no places file, which models a first start.
        if (each.content)
            writeFile(files.places, *each.content);
        // The profile is saved in every case, so the test can check that it still loads when the
        // tree does not.
        File(files.places, files.userInfo).save(userInfo(QStringLiteral("user-1")));

        LogCapture log(fileLabel);
        auto context = std::make_shared<RecordingContext>();
        files.backing()->setContext(context);

        // One tree report when accepted and none otherwise; the load does not report an empty tree
        // for bad input.
        EXPECT_EQ(context->places().size(), each.reported ? 1 : 0);
        if (each.reported) {
            EXPECT_EQ(context->places().first(), fixtureTree());
        }
        // The profile is reported in every case, so a bad places file does not stop the second
        // read.
        EXPECT_EQ(context->userInfos().size(), 1);
        if (!each.reported) {
            // Every rejected case, including a missing file, logs exactly one error.
            ASSERT_EQ(log.entries().size(), 1);
            EXPECT_EQ(log.entries().first().level, Logging::Level::error);
            // The error is attributed to the function named loadPlaces().
            EXPECT_EQ(log.entries().first().function, QStringLiteral("loadPlaces()"));
            // The account's data stays out of the log.
            EXPECT_FALSE(log.entries().first().message.contains(QStringLiteral("15557777")));
        } else {
            EXPECT_TRUE(log.entries().isEmpty());
        }
        // Loading never creates, deletes or rewrites the places file, and existing bytes stay
        // identical.
        EXPECT_EQ(QFileInfo::exists(files.places), each.content.has_value());
        if (each.content) {
            EXPECT_EQ(contentOf(files.places), *each.content);
        }
    }
}

TEST(FileBackingTests, ADamagedProfileIsLoggedAndThePlacesStillLoad)
{
    Files files;
    files.backing()->save(fixtureTree());
    // The id field holds a number instead of text, so the profile fails to decode.
    writeFile(files.userInfo, R"({"formatVersion": 1, "userInfo": {"olvane_id": 5}})");

    LogCapture log(fileLabel);
    auto context = std::make_shared<RecordingContext>();
    files.backing()->setContext(context);
    // Only places are reported, and the profile failure is logged once under loadUserInfo().
    EXPECT_EQ(context->reports(), QStringList{QStringLiteral("places")});
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_EQ(log.entries().first().function, QStringLiteral("loadUserInfo()"));
}

TEST(FileBackingTests, SavingMakesAMissingFolder)
{
    TempDir dir;
    // A nested folder that does not exist yet.
    const QString folder = dir.filePath(QStringLiteral("AccountStorage/account-1"));
    File backing(folder + QStringLiteral("/places.json"), folder + QStringLiteral("/userInfo.json"));
    LogCapture log(fileLabel);
    // Saving creates the missing folders, and neither save logs an error.
    backing.save(fixtureTree());
    backing.save(userInfo(QStringLiteral("user-1")));
    EXPECT_TRUE(log.entries().isEmpty());

    auto context = std::make_shared<RecordingContext>();
    backing.setContext(context);
    // A new context reads back both records from the created folder.
    EXPECT_EQ(context->places(), QList{fixtureTree()});
    EXPECT_EQ(context->userInfos(), QList{userInfo(QStringLiteral("user-1"))});
}

// A save that fails (the record cannot be encoded, the disk takes no more) logs one
// error and leaves the previous file whole: never a truncated one.
TEST(FileBackingTests, AFailedSaveLeavesThePreviousFileWhole)
{
    OlvaneCloud::Types::Places unencodable = fixtureTree();
    // A NaN latitude has no JSON encoding, so the save fails before any writing.
    unencodable.places[0].latitude = std::numeric_limits<double>::quiet_NaN();

    TestSupport::PlaceTreeOptions options;
    options.places = 5;
    // A generated tree with five places, used as the large case.
    const auto large = JSON::decode<OlvaneCloud::Types::Places>(PlaceTreeGenerator::generate(options));
    // One tree that fits a write buffer (the failure shows when it is flushed), one
    // that does not (the failure shows while writing).
    ASSERT_GT(JSON::encode(fixtureTree()).size(), 4 * 1024);
    ASSERT_LT(JSON::encode(fixtureTree()).size(), 16 * 1024);
    ASSERT_GT(JSON::encode(large).size(), 64 * 1024);

    struct Case {
        const char* what;
        OlvaneCloud::Types::Places tree;
        std::optional<rlim_t> diskSpace;
    };
    const Case cases[] = {
        {"not encodable", unencodable, std::nullopt},
        {"disk full after 4 KiB, small tree", fixtureTree(), 4 * 1024},
        {"disk full after 16 KiB, large tree", large, 16 * 1024},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        Files files;
        // A known good file is saved first, so the test can check that a failed save leaves it in
        // place.
        files.backing()->save(smallTree());
        const QByteArray good = contentOf(files.places);
        ASSERT_FALSE(good.isEmpty());

        LogCapture log(fileLabel);
        {
            // FileSizeLimit is held only for the save inside this block, so the read-back below
            // runs without the limit.
            std::optional<FileSizeLimit> limit;
            if (each.diskSpace)
                limit.emplace(*each.diskSpace);
            files.backing()->save(each.tree);
        }
        // Each failing case logs exactly one error.
        ASSERT_EQ(log.entries().size(), 1);
        EXPECT_EQ(log.entries().first().level, Logging::Level::error);
        // The error is attributed to the function named save(_:).
        EXPECT_EQ(log.entries().first().function, QStringLiteral("save(_:)"));
        // The previous content is still there in full.
        EXPECT_EQ(contentOf(files.places), good);
        // Only places.json is in the directory, so the failed save leaves no temporary or partial
        // file and no profile file.
        EXPECT_EQ(QDir(files.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("places.json")});
    }
}

// What the cloud sends ends up in the files, and a model made later over the same
// files shows the same account before any cloud answer.
TEST(FileBackingTests, ATreeFromTheCloudSurvivesARestart)
{
    Files files;
    // A recording backing acts as the cloud, so its reports are the ones the File backing saves.
    auto cloud = std::make_shared<RecordingBacking>(QStringLiteral("cloud"));
    // The File backing is listed but is not the reporter, so it saves what the cloud reports.
    auto first = AccountStorage::create({files.backing(), cloud});
    cloud->context()->didReceive(fixtureTree());
    cloud->context()->didReceive(userInfo(QStringLiteral("user-1")));
    first->backingManager().waitUntilIdle();
    processEvents();
    ASSERT_EQ(first->userInfo(), userInfo(QStringLiteral("user-1")));
    ASSERT_TRUE(QFileInfo::exists(files.places));
    ASSERT_TRUE(QFileInfo::exists(files.userInfo));

    // A second model over the same files with only the File backing, so everything it shows comes
    // from disk.
    auto restarted = AccountStorage::create({files.backing()});
    ASSERT_TRUE(waitUntil([&] { return restarted->userInfo() == userInfo(QStringLiteral("user-1")); }));
    const AccountStorage::Snapshot before = first->snapshot();
    const AccountStorage::Snapshot after = restarted->snapshot();
    EXPECT_EQ(after.places, before.places);
    EXPECT_EQ(after.rooms, before.rooms);
    EXPECT_EQ(after.nodras, before.nodras);
    EXPECT_EQ(after.sourceInstances, before.sourceInstances);
    // The fixture holds eight nodras, which makes this snapshot comparison meaningful.
    EXPECT_EQ(after.nodras.size(), 8);
}

// The tree is read where the backing manager handles reports, not on the thread that
// makes the model: the model is made while "places.json" is a pipe nobody writes to
// yet. Read late, the tree still keeps its place: a tree that another backing
// reported after it is the one the model ends with.
TEST(FileBackingTests, TheStoredTreeIsReadOffTheAttachingThreadInItsTurn)
{
    Files files;
    // A named pipe blocks a reader until a writer opens it, so a read on the creating thread would
    // keep create from returning.
    ASSERT_EQ(mkfifo(QFile::encodeName(files.places).constData(), 0600), 0);
    // A tree with only place p2, reported by the cloud after the stored tree.
    const auto laterTree = [] {
        OlvaneCloud::Types::Places tree;
        tree.places = {cloudPlace(QStringLiteral("p2"))};
        return tree;
    }();
    auto cloud = std::make_shared<RecordingBacking>(QStringLiteral("cloud"));
    // The cloud reports its tree while it is being attached.
    cloud->onAttach([&](StorageBackingContext& context) { context.didReceive(laterTree); });

    std::mutex mutex;
    std::condition_variable changed;
    bool made = false;
    bool writtenBeforeMade = false;
    // The writer waits for create to return, but for at most twenty seconds; after a timeout it
    // writes anyway and the flag records that.
    std::thread writer([&] {
        {
            std::unique_lock lock(mutex);
            // Bounded, so that a model made only after the read still ends the test.
            writtenBeforeMade = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return made; });
        }
        // Written in the wrapped version 1 format, so the file backing accepts it.
        writeFile(files.places, QByteArray(R"({"formatVersion":1,"places":)") + JSON::encode(smallTree()) + '}');
    });
    // create must return while nothing has written to the pipe yet.
    auto model = AccountStorage::create({files.backing(), cloud});
    {
        const std::lock_guard lock(mutex);
        made = true;
    }
    changed.notify_all();
    writer.join();
    // False means create returned before the tree was written, so the read did not happen on this
    // thread.
    EXPECT_FALSE(writtenBeforeMade);

    model->backingManager().waitUntilIdle();
    processEvents();
    QSet<QString> places;
    for (const auto& identifier : model->places()->identifiers())
        places.insert(identifier.rawValue());
    // Only p2, so the later cloud tree replaced the stored tree even though the stored one was
    // read late.
    EXPECT_EQ(places, QSet<QString>{QStringLiteral("p2")});
    // The stored tree was reported (and offered to the other backing) first.
    EXPECT_EQ(cloud->savedPlaces(), QList{smallTree()});
}

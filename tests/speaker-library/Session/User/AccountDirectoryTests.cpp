// Where an account keeps its files, "account.json", removal at sign-out and the
// import of the older store.

#include "Core/FileError.h"
#include "JSON/DecodingError.h"
#include "OlvaneCloud/AuthTokens/KeychainError.h"
#include "Session/User/AccountDirectory.h"
#include "Session/User/AccountInfo.h"
#include "Session/User/KeychainTokenStorage.h"
#include "Session/User/UserSessionError.h"

#include "FakeKeychain.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "UserSessionTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace UserSessionTests;
using TestSupport::FakeKeychain;
using TestSupport::ScopedKeychain;

namespace {

// Runs LogCapture::install during static initialization, before any test body runs, so the
// LogCapture used in the missing-folder test can record entries; the bool exists only to give the
// call a place to run.
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// QIODevice::WriteOnly truncates, so each call replaces the whole file. A failed open ends only
// this helper through ASSERT_TRUE, and the calling test goes on.
void writeText(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

// A file that cannot be opened reads as an empty QByteArray, so a missing file and an empty one
// compare the same here; tests that must tell them apart use QFileInfo::exists.
QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same v2 record is both written and expected back, and its encoded text is checked byte for
// byte in the pretty-print test.
const AccountInfo sampleInfo{AccountInfo::FormatVersion::v2, UserSessionIdentifier(QStringLiteral("session-1")),
                             Types::OlvaneID{QStringLiteral("user-1")}, UserSessionEnvironment::staging};

} // namespace

// accountDirectory returns a path only for a single plain name component. The rows reject empty
// text, "." and "..", either kind of slash, a space and a non-ASCII letter. They accept a leading
// dot, hyphens, underscores and a 200-character name.
TEST(UserSessionPaths, AccountFolderOnlyForAPlainPathComponent)
{
    TemporaryPaths temporary;
    struct Row {
        QString identifier;
        bool accepted;
    };
    const QList<Row> rows = {
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("../other"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("with space"), false},
        {QStringLiteral("caf\u00e9"), false},
        {QStringLiteral("session-1"), true},
        {QStringLiteral("0F4C1A2B-9D3E-4F5A-8B6C-7D8E9F0A1B2C"), true},
        {QStringLiteral(".hidden_name-1"), true},
        {QString(200, u'x'), true},
    };
    for (const Row& row : rows) {
        // An accepted identifier must be the last path component exactly and sit directly under
        // the account storage folder, so no accepted name can point anywhere else.
        const auto directory = temporary.paths.accountDirectory(row.identifier);
        EXPECT_EQ(directory.has_value(), row.accepted) << row.identifier.toStdString();
        if (directory) {
            EXPECT_EQ(QFileInfo(*directory).fileName(), row.identifier);
            EXPECT_EQ(QFileInfo(*directory).absolutePath(), temporary.accountStorage());
        }
    }
}

TEST(UserSessionPaths, NoFolderWithoutDocumentsOrBundleIdentifier)
{
    TemporaryPaths temporary;
    // The account folder is laid out as documents directory, then bundle identifier, then
    // AccountStorage, then the session identifier.
    EXPECT_EQ(*temporary.paths.accountDirectory(QStringLiteral("s1")),
              temporary.root.path() + QStringLiteral("/Documents/com.olvane.OlvaneStudio/AccountStorage/s1"));

    // Each copy resets one optional. Losing either the documents directory or the bundle
    // identifier is enough to give no folder at all.
    UserSessionPaths noDocuments = temporary.paths;
    noDocuments.documentsDirectory.reset();
    EXPECT_FALSE(noDocuments.accountDirectory(QStringLiteral("s1")));
    UserSessionPaths noBundle = temporary.paths;
    noBundle.bundleIdentifier.reset();
    EXPECT_FALSE(noBundle.accountDirectory(QStringLiteral("s1")));
    // The legacy file needs the bundle identifier too. It lives under Caches and is named after
    // the user id and the environment's raw text, so user-1 with test gives user-1_test.
    EXPECT_FALSE(noBundle.legacyStorageFile(QStringLiteral("user-1"), UserSessionEnvironment::test));

    EXPECT_EQ(*temporary.paths.legacyStorageFile(QStringLiteral("user-1"), UserSessionEnvironment::test),
              temporary.root.path() + QStringLiteral("/Caches/com.olvane.OlvaneStudio/AccountStorage/user-1_test"));
    // The legacy path turns away a user id that holds a separator, just as account folders do.
    EXPECT_FALSE(temporary.paths.legacyStorageFile(QStringLiteral("../user-1"), UserSessionEnvironment::test));

    // value(0) gives an empty QString when no documents location exists, which matches
    // value_or(QString()) on an unset directory.
    const UserSessionPaths standard = UserSessionPaths::standard();
    EXPECT_EQ(standard.bundleIdentifier, QStringLiteral("com.olvane.OlvaneStudio"));
    EXPECT_EQ(standard.documentsDirectory.value_or(QString()),
              QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0));
}

// Parsing matches the raw text exactly, so "Production" fails because of its capital letter and
// "prod" fails because it is short.
TEST(UserSessionEnvironment, RawTextsAreExactAndMapCaseForCase)
{
    EXPECT_EQ(userSessionEnvironment(QStringLiteral("test")), UserSessionEnvironment::test);
    EXPECT_EQ(userSessionEnvironment(QStringLiteral("development")), UserSessionEnvironment::development);
    EXPECT_FALSE(userSessionEnvironment(QStringLiteral("Production")));
    EXPECT_FALSE(userSessionEnvironment(QStringLiteral("prod")));
    EXPECT_EQ(cloudEnvironment(UserSessionEnvironment::staging), OlvaneCloud::ServiceHandlers::Environment::staging);
    EXPECT_EQ(cloudEnvironment(UserSessionEnvironment::test), OlvaneCloud::ServiceHandlers::Environment::test);
}

TEST(AccountInfo, WrittenPrettyWithSortedKeysAndReadBack)
{
    TestSupport::TempDir folder;
    sampleInfo.write(folder.path());
    const QByteArray written = readText(folder.filePath(QStringLiteral("account.json")));
    // The expected text has two-space indentation, keys in alphabetical order and no trailing
    // newline.
    EXPECT_EQ(written, QByteArray("{\n  \"environment\": \"staging\",\n  \"formatVersion\": 2,\n"
                                  "  \"olvaneID\": \"user-1\",\n  \"sessionIdentifier\": \"session-1\"\n}"));
    EXPECT_EQ(AccountInfo::read(folder.path()), sampleInfo);
    // Nothing but the file itself is left behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("account.json")});
}

// The earlier file must come through a failed write unchanged.
TEST(AccountInfo, AFailedWriteLeavesThePreviousFileWhole)
{
    TestSupport::TempDir folder;
    sampleInfo.write(folder.path());
    const QByteArray before = readText(folder.filePath(QStringLiteral("account.json")));

    AccountInfo longer = sampleInfo;
    // A 400-character olvaneID makes the new encoding far larger than the 64-byte limit below, so
    // the write is sure to fail.
    longer.olvaneID.rawValue = QString(400, u'u');
    {
        // The limit lives only in this block, so the reads after it run without it.
        TestSupport::FileSizeLimit limit(64);
        EXPECT_THROW(longer.write(folder.path()), Core::FileError);
    }
    EXPECT_EQ(readText(folder.filePath(QStringLiteral("account.json"))), before);
    EXPECT_EQ(AccountInfo::read(folder.path()), sampleInfo);
}

TEST(AccountInfo, ReadingFailures)
{
    TestSupport::TempDir folder;
    // A missing account.json is reported as a FileError with noSuchFile, not as a DecodingError.
    const auto missing = failureOf<Core::FileError>([&] { AccountInfo::read(folder.path()); });
    EXPECT_TRUE(missing && missing->errorCase() == Core::FileError::Case::noSuchFile);

    struct Row {
        const char* name;
        QByteArray text;
        bool decodes;
    };
    // Format version 1 still decodes, and unknown keys are ignored. A version above 2, a version
    // written as a string, a capitalized environment, a missing key, non-JSON text and an empty
    // file each throw JSON::DecodingError.
    const QList<Row> rows = {
        {"v1", R"({"formatVersion":1,"sessionIdentifier":"s","olvaneID":"u","environment":"test"})", true},
        {"extra key", R"({"formatVersion":2,"sessionIdentifier":"s","olvaneID":"u","environment":"test","x":[1]})", true},
        {"version 3", R"({"formatVersion":3,"sessionIdentifier":"s","olvaneID":"u","environment":"test"})", false},
        {"version as text", R"({"formatVersion":"2","sessionIdentifier":"s","olvaneID":"u","environment":"test"})", false},
        {"capital environment", R"({"formatVersion":2,"sessionIdentifier":"s","olvaneID":"u","environment":"Test"})", false},
        {"missing olvaneID", R"({"formatVersion":2,"sessionIdentifier":"s","environment":"test"})", false},
        {"not JSON", "formatVersion=2", false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        // Every row overwrites the same account.json, so each read sees only that row's text; the
        // "empty" row leaves a zero-byte file.
        writeText(folder.filePath(QStringLiteral("account.json")), row.text);
        if (row.decodes)
            EXPECT_NO_THROW(AccountInfo::read(folder.path())) << row.name;
        else
            EXPECT_THROW(AccountInfo::read(folder.path()), JSON::DecodingError) << row.name;
    }
}

// make creates every missing folder on the path. A path that already exists, even as a regular
// file, is accepted and left untouched.
TEST(AccountDirectory, MakeCreatesMissingFoldersAndLeavesAnyExistingItem)
{
    TemporaryPaths temporary;
    const QString directory = temporary.accountDirectory(QStringLiteral("s1"));
    AccountDirectory::make(directory);
    EXPECT_TRUE(QFileInfo(directory).isDir());

    const QString file = temporary.accountDirectory(QStringLiteral("a-file"));
    writeText(file, "kept");
    EXPECT_NO_THROW(AccountDirectory::make(file));
    EXPECT_EQ(readText(file), QByteArray("kept"));

    // A folder cannot be created beneath a regular file, and this surfaces as FileError
    // createDirectoryFailed.
    const auto below = failureOf<Core::FileError>([&] { AccountDirectory::make(file + QStringLiteral("/below")); });
    EXPECT_TRUE(below && below->errorCase() == Core::FileError::Case::createDirectoryFailed);
}

TEST(AccountDirectory, ClearRemovesOnlyTheAccountsOwnFolder)
{
    TemporaryPaths temporary;
    // Two accounts with content let the test show that clearing one leaves the other whole.
    for (const char* name : {"mine", "other"}) {
        AccountDirectory::make(temporary.accountDirectory(QLatin1String(name)));
        writeText(temporary.accountDirectory(QLatin1String(name)) + QStringLiteral("/places.json"), "{}");
    }

    // Names that would reach outside the account's own folder remove nothing.
    for (const QString& unsafe : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("mine/.."),
                                  QStringLiteral("../AccountStorage")})
        AccountDirectory::clear(unsafe, temporary.paths);
    // Both folders are still present after every unsafe name has been tried.
    EXPECT_EQ(temporary.accounts(), (QStringList{QStringLiteral("mine"), QStringLiteral("other")}));

    AccountDirectory::clear(QStringLiteral("mine"), temporary.paths);
    EXPECT_EQ(temporary.accounts(), QStringList{QStringLiteral("other")});
    // The other account keeps its files as well as its folder.
    EXPECT_TRUE(QFileInfo::exists(temporary.accountDirectory(QStringLiteral("other")) + QStringLiteral("/places.json")));
}

// The account folder here is a symbolic link to a folder outside account storage.
TEST(AccountDirectory, ClearOfALinkRemovesTheLinkNotWhatItPointsTo)
{
    TemporaryPaths temporary;
    TestSupport::TempDir elsewhere;
    writeText(elsewhere.filePath(QStringLiteral("precious")), "data");
    // This creates the AccountStorage parent so the link can be placed inside it.
    AccountDirectory::make(temporary.accountStorage());
    ASSERT_TRUE(QFile::link(elsewhere.path(), temporary.accountDirectory(QStringLiteral("linked"))));

    // Afterwards the link entry is gone, but the file it pointed to still holds its data.
    AccountDirectory::clear(QStringLiteral("linked"), temporary.paths);
    EXPECT_TRUE(temporary.accounts().isEmpty());
    EXPECT_EQ(readText(elsewhere.filePath(QStringLiteral("precious"))), QByteArray("data"));
}

// Clearing a folder that does not exist throws nothing. It logs exactly one error-level entry that
// names the function and the identifier.
TEST(AccountDirectory, ClearOfAMissingFolderLogsOneErrorLine)
{
    TemporaryPaths temporary;
    TestSupport::LogCapture log(QStringLiteral("com.olvane.UserSession"));
    AccountDirectory::clear(QStringLiteral("never-made"), temporary.paths);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().level, Logging::Level::error);
    EXPECT_EQ(entries.first().function, QStringLiteral("clearAccountStorage(identifier:)"));
    EXPECT_TRUE(entries.first().message.contains(QStringLiteral("never-made")));
}

namespace {

const Types::Tokens legacyTokens{QStringLiteral("legacy-access"), QStringLiteral("legacy-refresh"), 1700000000};

// Tokens are stored encoded, so keychain checks compare the exact bytes.
QByteArray tokensJSON(const Types::Tokens& tokens)
{
    return JSON::encode(tokens);
}

} // namespace

// Import moves the legacy store into a new account. The keychain token set is keyed under the new
// identifier instead of the user id, the legacy file becomes places.json, and account.json records
// format version 1.
TEST(LegacyImport, MovesTokensAndFileIntoANewAccount)
{
    ScopedKeychain keychain;
    TemporaryPaths temporary;
    keychain->setItem(QStringLiteral("cloud-token-set"), QStringLiteral("user-1"), tokensJSON(legacyTokens));
    const QString legacyFile = *temporary.paths.legacyStorageFile(QStringLiteral("user-1"), UserSessionEnvironment::test);
    // make creates the Caches folders that lead to the legacy file, since none of them exist yet.
    AccountDirectory::make(QFileInfo(legacyFile).absolutePath());
    writeText(legacyFile, "legacy places");

    const UserSessionIdentifier identifier =
        AccountDirectory::importLegacyAccount(QStringLiteral("user-1"), UserSessionEnvironment::test, temporary.paths);

    // The new identifier must be uppercase hex in 8-4-4-4-12 groups.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(identifier.rawValue())
                    .hasMatch())
        << identifier.rawValue().toStdString();
    const QString directory = temporary.accountDirectory(identifier.rawValue());
    // Imported accounts carry FormatVersion v1, while sessions created after sign-in write v2.
    EXPECT_EQ(AccountInfo::read(directory),
              (AccountInfo{AccountInfo::FormatVersion::v1, identifier, Types::OlvaneID{QStringLiteral("user-1")},
                           UserSessionEnvironment::test}));
    EXPECT_EQ(readText(directory + QStringLiteral("/places.json")), QByteArray("legacy places"));
    // The legacy file is moved, not copied.
    EXPECT_FALSE(QFileInfo::exists(legacyFile));
    EXPECT_EQ(keychain->item(QStringLiteral("cloud-token-set"), identifier.rawValue()), tokensJSON(legacyTokens));
    // The token set is no longer found under the user id.
    EXPECT_FALSE(keychain->item(QStringLiteral("cloud-token-set"), QStringLiteral("user-1")));
}

// With no legacy file to move, only account.json is written, so no places.json appears.
TEST(LegacyImport, WithoutALegacyFileTheAccountHoldsOnlyItsAccountFile)
{
    ScopedKeychain keychain;
    TemporaryPaths temporary;
    keychain->setItem(QStringLiteral("cloud-token-set"), QStringLiteral("user-1"), tokensJSON(legacyTokens));
    const auto identifier =
        AccountDirectory::importLegacyAccount(QStringLiteral("user-1"), UserSessionEnvironment::production, temporary.paths);
    EXPECT_EQ(QDir(temporary.accountDirectory(identifier.rawValue())).entryList(QDir::Files),
              QStringList{QStringLiteral("account.json")});
}

// The failure cases run in order, and each one adds just enough to get past the check before it.
TEST(LegacyImport, Failures)
{
    ScopedKeychain keychain;
    TemporaryPaths temporary;

    // No legacy token set: nothing is written.
    const auto noTokens = failureOf<UserSessionError>([&] {
        AccountDirectory::importLegacyAccount(QStringLiteral("user-1"), UserSessionEnvironment::test, temporary.paths);
    });
    // With no token set in the keychain, import fails with missingTokens before it creates any
    // folder.
    EXPECT_TRUE(noTokens && noTokens->errorCase() == UserSessionError::Case::missingTokens);
    EXPECT_FALSE(QFileInfo::exists(temporary.accountStorage()));

    // With tokens now present, the next failure comes from having no documents directory, which is
    // reported as internalInconsistency.
    keychain->setItem(QStringLiteral("cloud-token-set"), QStringLiteral("user-1"), tokensJSON(legacyTokens));
    UserSessionPaths noDocuments = temporary.paths;
    noDocuments.documentsDirectory.reset();
    const auto noFolder = failureOf<UserSessionError>([&] {
        AccountDirectory::importLegacyAccount(QStringLiteral("user-1"), UserSessionEnvironment::test, noDocuments);
    });
    EXPECT_TRUE(noFolder && noFolder->errorCase() == UserSessionError::Case::internalInconsistency);

    // The new item cannot be written: the legacy token set, the only refresh token
    // of the account, stays where it is.
    keychain->setFailure(FakeKeychain::Operation::add, Security::Keychain::interactionNotAllowed);
    // An add failure in the keychain surfaces as KeychainError from import.
    EXPECT_THROW(
        AccountDirectory::importLegacyAccount(QStringLiteral("user-1"), UserSessionEnvironment::test, temporary.paths),
        KeychainError);
    EXPECT_EQ(keychain->item(QStringLiteral("cloud-token-set"), QStringLiteral("user-1")), tokensJSON(legacyTokens));
}

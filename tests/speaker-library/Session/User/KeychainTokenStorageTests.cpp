// The token set of an older account in the in-memory keychain, with injected faults.

#include "Session/User/KeychainTokenStorage.h"

#include "FakeKeychain.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <thread>

using OlvaneCloud::Types::Tokens;
using Security::Keychain;
using TestSupport::FakeKeychain;
using TestSupport::LogCapture;
using TestSupport::ScopedKeychain;
using Operation = FakeKeychain::Operation;

namespace {

// Exercises KeychainTokenStorage for one account against the in-memory FakeKeychain installed by
// ScopedKeychain, checking what it reads, writes and logs under the storage's logging label. Each
// test seeds the fake or injects faults, builds a storage for the account, then compares the
// fake's item and its per-operation call counts with the set the storage caches. The log capture
// is installed once during static initialisation, before any test opens a LogCapture.
// InterlopingKeychain plants a competing item before each add, and a threaded test checks that the
// cache and the keychain end on the same set.
const bool logCaptureInstalled = LogCapture::install();
// The label the storage logs under; kind and account name the single keychain item that every test
// inspects.
const QString label = QStringLiteral("com.olvane.NodraTower.KeychainTokenStorage");
const QString kind = QStringLiteral("cloud-token-set");
const QString account = QStringLiteral("account-1");

// Two sets that differ in every field, so a comparison shows which one the keychain or the cache
// holds.
const Tokens first{QStringLiteral("access-1"), QStringLiteral("refresh-1"), 100};
const Tokens second{QStringLiteral("access-2"), QStringLiteral("refresh-2"), 200};

// The bytes a stored set is expected to have, its JSON encoding, compared byte for byte with the
// fake's item.
QByteArray stored(const Tokens& tokens)
{
    return JSON::encode(tokens);
}

// Counts every call that can change the keychain and leaves out copy reads, so "nothing was
// written" is checked by comparing two counts.
int writes(const FakeKeychain& keychain)
{
    return keychain.calls(Operation::add) + keychain.calls(Operation::update) + keychain.calls(Operation::remove);
}

// Keeps capture order, so a test can assert the exact sequence of error or debug messages.
QStringList lines(const LogCapture& log, Logging::Level level)
{
    QStringList found;
    for (const auto& entry : log.entries()) {
        if (entry.level == level)
            found.append(entry.message);
    }
    return found;
}

// Someone else adds the account's item just before each add of ours.
class InterlopingKeychain : public FakeKeychain {
public:
    // Puts a foreign item under the same kind and account before delegating, so the base add
    // always meets an existing item.
    Security::KeychainStatus add(const QString& itemKind, const QString& itemAccount,
                                 const QByteArray& data) override
    {
        setItem(itemKind, itemAccount, "someone else's");
        return FakeKeychain::add(itemKind, itemAccount, data);
    }
};

} // namespace

// The log is opened before the storage exists, so the failed lookup is captured whenever it
// happens; a missing item gives no set, one error line and no write.
TEST(KeychainTokenStorage, WithoutAnItemReadsNothingAndWritesNothing)
{
    ScopedKeychain keychain;
    LogCapture log(label);
    KeychainTokenStorage storage(account);
    EXPECT_FALSE(storage.tokens());
    EXPECT_EQ(writes(*keychain), 0);
    EXPECT_EQ(lines(log, Logging::Level::error),
              QStringList{QStringLiteral("Error retrieving tokens from keychain: -25300")});
}

// One copy in total, even after the item is replaced directly in the fake: tokens() answers from
// the first read, so a live storage does not see outside changes.
TEST(KeychainTokenStorage, AStoredSetIsReadOnceAndServedFromTheCache)
{
    ScopedKeychain keychain;
    keychain->setItem(kind, account, stored(first));
    KeychainTokenStorage storage(account);
    EXPECT_EQ(storage.tokens(), first);
    EXPECT_EQ(keychain->item(kind, account), stored(first));
    EXPECT_EQ(keychain->calls(Operation::copy), 1);

    // The item changes behind its back: the cache still answers.
    keychain->setItem(kind, account, stored(second));
    EXPECT_EQ(storage.tokens(), first);
    EXPECT_EQ(keychain->calls(Operation::copy), 1);
}

TEST(KeychainTokenStorage, WritesReachTheKeychainOnlyWhenTheSetChanges)
{
    ScopedKeychain keychain;
    keychain->setItem(kind, account, stored(first));
    KeychainTokenStorage storage(account);
    // Opened after construction, so only the setTokens calls below are captured.
    LogCapture log(label);
    const int before = writes(*keychain);

    // Setting the set already cached writes nothing and logs nothing.
    storage.setTokens(first);
    EXPECT_EQ(writes(*keychain), before);
    EXPECT_TRUE(log.entries().isEmpty());

    // A change in expiresAt alone counts as a change: the whole set is rewritten in place, with no
    // remove.
    Tokens laterExpiry = first;
    laterExpiry.expiresAt = 101;
    storage.setTokens(laterExpiry);
    EXPECT_EQ(keychain->item(kind, account), stored(laterExpiry));
    EXPECT_EQ(storage.tokens(), laterExpiry);
    EXPECT_EQ(keychain->calls(Operation::remove), 0);

    log.clear();
    // Clearing deletes the item and logs the delete status at debug level; clearing an already
    // empty storage writes nothing more.
    storage.setTokens(std::nullopt);
    EXPECT_FALSE(keychain->item(kind, account));
    EXPECT_EQ(lines(log, Logging::Level::debug), QStringList{QStringLiteral("SecItemDelete returned 0")});
    const int afterClear = writes(*keychain);
    storage.setTokens(std::nullopt);
    EXPECT_EQ(writes(*keychain), afterClear);
}

TEST(KeychainTokenStorage, AFirstSetIsAdded)
{
    ScopedKeychain keychain;
    KeychainTokenStorage storage(account);
    storage.setTokens(first);
    EXPECT_EQ(keychain->item(kind, account), stored(first));
    EXPECT_EQ(keychain->calls(Operation::add), 1);
}

// Bytes that do not decode as a set read as no set, and reading them neither overwrites nor
// deletes them.
TEST(KeychainTokenStorage, DataThatIsNotATokenSetStaysUntouched)
{
    ScopedKeychain keychain;
    keychain->setItem(kind, account, "not a token set");
    KeychainTokenStorage storage(account);
    EXPECT_FALSE(storage.tokens());
    EXPECT_EQ(keychain->item(kind, account), QByteArray("not a token set"));
    EXPECT_EQ(writes(*keychain), 0);
}

TEST(KeychainTokenStorage, AFailedWriteKeepsTheStoredRefreshToken)
{
    ScopedKeychain keychain;
    keychain->setItem(kind, account, stored(first));
    KeychainTokenStorage storage(account);
    LogCapture log(label);

    // Both write paths fail with interactionNotAllowed, logged as -25308; only the update's error
    // appears, and nothing is removed.
    keychain->setFailure(Operation::update, Keychain::interactionNotAllowed);
    keychain->setFailure(Operation::add, Keychain::interactionNotAllowed);
    storage.setTokens(second);

    // The old set is still in the keychain: a restart can still refresh.
    EXPECT_EQ(keychain->item(kind, account), stored(first));
    EXPECT_EQ(keychain->calls(Operation::remove), 0);
    EXPECT_EQ(lines(log, Logging::Level::error), QStringList{QStringLiteral("SecItemUpdate returned -25308")});
    // This run goes on with the new set.
    EXPECT_EQ(storage.tokens(), second);
}

// Nothing to update, and by the time of our add someone else's item is there: ours
// replaces it.
TEST(KeychainTokenStorage, AnItemAddedInBetweenIsReplaced)
{
    // Installed by hand because the subclass is needed; the inner scope lets the storage and log
    // go before the previous keychain is restored.
    const auto keychain = std::make_shared<InterlopingKeychain>();
    const auto previous = Keychain::setStandard(keychain);
    {
        KeychainTokenStorage storage(account);
        LogCapture log(label);
        storage.setTokens(first);
        EXPECT_EQ(keychain->item(kind, account), stored(first));
        EXPECT_EQ(keychain->calls(Operation::add), 1);
        // The first update finds nothing and is logged at debug level; after the add meets the
        // planted item a second update succeeds with 0, and neither outcome is an error.
        EXPECT_EQ(keychain->calls(Operation::update), 2);
        EXPECT_TRUE(lines(log, Logging::Level::error).isEmpty()) << lines(log, Logging::Level::error).join(u'\n').toStdString();
        EXPECT_EQ(lines(log, Logging::Level::debug),
                  (QStringList{QStringLiteral("SecItemUpdate returned -25300"), QStringLiteral("SecItemUpdate returned 0")}));
        EXPECT_EQ(storage.tokens(), first);
    }
    Keychain::setStandard(previous);
}

// Nothing to update and the add fails: an error, and this run goes on with the set.
TEST(KeychainTokenStorage, AFailedFirstAddIsAnError)
{
    ScopedKeychain keychain;
    KeychainTokenStorage storage(account);
    LogCapture log(label);
    // The update's miss stays at debug level, only the failed add is an error, nothing is stored,
    // and the cache still serves the set.
    keychain->setFailure(Operation::add, Keychain::interactionNotAllowed);
    storage.setTokens(first);

    EXPECT_FALSE(keychain->item(kind, account));
    EXPECT_EQ(lines(log, Logging::Level::error), QStringList{QStringLiteral("SecItemAdd returned -25308")});
    EXPECT_EQ(lines(log, Logging::Level::debug), QStringList{QStringLiteral("SecItemUpdate returned -25300")});
    EXPECT_EQ(storage.tokens(), first);
}

TEST(KeychainTokenStorage, QueueIsLabelledWithTheAccountUnchanged)
{
    ScopedKeychain keychain;
    // The label is a fixed prefix, a dot and the account as given, its own dots kept.
    EXPECT_EQ(KeychainTokenStorage(QStringLiteral("abc")).queueLabel(), QStringLiteral("KeychainTokenStorage.abc"));
    EXPECT_EQ(KeychainTokenStorage(QStringLiteral("a.b.c")).queueLabel(),
              QStringLiteral("KeychainTokenStorage.a.b.c"));
}

TEST(KeychainTokenStorage, WritersOnOtherThreadsSeeOneValueAtATime)
{
    ScopedKeychain keychain;
    KeychainTokenStorage storage(account);
    std::vector<std::thread> writers;
    // Four threads each write 50 sets with distinct expiry values (index * 1000 + round, so 3049
    // is thread 3's last); whichever write lands last must be both cached and stored.
    for (int index = 0; index < 4; ++index) {
        writers.emplace_back([&storage, index] {
            for (int round = 0; round < 50; ++round)
                storage.setTokens(Tokens{QStringLiteral("a"), QStringLiteral("r"), index * 1000 + round});
        });
    }
    for (auto& writer : writers)
        writer.join();
    // The keychain ends with exactly what the cache holds.
    EXPECT_EQ(keychain->item(kind, account), stored(*storage.tokens()));
}

/*
 * Tests the value types. AnyHashable is equal only for the same type and value and works as a key
 * in QHash and std::unordered_map, with typed access through as<T>(). Customizable builds its
 * default only for map and useDefault, and once each. Result keeps a value or a captured exception
 * and rethrows it on access. ManualClock moves only when told, while SystemClock tracks the
 * current UTC time.
 */
#include "Core/AnyHashable.h"
#include "Core/Clock.h"
#include "Core/Customizable.h"
#include "Core/Result.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QString>

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace {

// VolumeKey and MuteKey have the same layout and hash, so only their type tells them apart.
struct VolumeKey {
    int room = 0;
    bool operator==(const VolumeKey&) const = default;
};
size_t qHash(const VolumeKey& key, size_t seed = 0) { return ::qHash(key.room, seed); }

struct MuteKey {
    int room = 0;
    bool operator==(const MuteKey&) const = default;
};
size_t qHash(const MuteKey& key, size_t seed = 0) { return ::qHash(key.room, seed); }

} // namespace

TEST(AnyHashable, EqualOnlyForTheSameTypeAndValue)
{
    struct Row {
        Core::AnyHashable left;
        Core::AnyHashable right;
        bool equal;
    };
    const Row rows[] = {
        { VolumeKey { 1 }, VolumeKey { 1 }, true },
        { VolumeKey { 1 }, VolumeKey { 2 }, false },
        { VolumeKey { 1 }, MuteKey { 1 }, false },
        { QStringLiteral("a"), QStringLiteral("a"), true },
        { std::string("a"), QStringLiteral("a"), false },
        { 1, 1L, false },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.left == row.right, row.equal) << row.left.type().name() << " vs " << row.right.type().name();
        // Only equal pairs must share a hash; unequal ones may collide, so they are not compared.
        if (row.equal) {
            EXPECT_EQ(row.left.hash(), row.right.hash());
        }
    }
}

TEST(AnyHashable, ServesAsAKeyOfHashes)
{
    QHash<Core::AnyHashable, QString> qtHash;
    std::unordered_map<Core::AnyHashable, int> stdHash;
    qtHash.insert(VolumeKey { 3 }, QStringLiteral("volume"));
    // Its hash matches VolumeKey{3}'s, yet it is a distinct key. The next insert replaces only the
    // volume entry, so the size stays 2.
    qtHash.insert(MuteKey { 3 }, QStringLiteral("mute"));
    qtHash.insert(VolumeKey { 3 }, QStringLiteral("volume again"));
    stdHash[VolumeKey { 3 }] = 1;
    stdHash[MuteKey { 3 }] = 2;
    EXPECT_EQ(qtHash.size(), 2);
    EXPECT_EQ(qtHash.value(VolumeKey { 3 }), QStringLiteral("volume again"));
    EXPECT_EQ(stdHash.at(MuteKey { 3 }), 2);

    const Core::AnyHashable key = VolumeKey { 5 };
    // Gives a pointer to the stored value when the type matches, and null otherwise.
    ASSERT_NE(key.as<VolumeKey>(), nullptr);
    EXPECT_EQ(key.as<VolumeKey>()->room, 5);
    EXPECT_EQ(key.as<MuteKey>(), nullptr);
}

TEST(Customizable, BuildsTheDefaultOnlyForMapAndOnlyOnce)
{
    struct Row {
        const char* name;
        Core::Customizable<int> customizable;
        int expected;
        int defaultsBuilt;
    };
    // value ignores the factory. map feeds it 42 and gives 42 × 10 = 420. useDefault returns 42
    // straight from the factory.
    const Row rows[] = {
        { "value", Core::Customizable<int>::value(7), 7, 0 },
        { "map", Core::Customizable<int>::map([](int original) { return original * 10; }), 420, 1 },
        { "useDefault", Core::Customizable<int>::useDefault(), 42, 1 },
    };
    for (const Row& row : rows) {
        int built = 0;
        EXPECT_EQ(row.customizable.resolve([&] {
            ++built;
            return 42;
        }),
                  row.expected)
            << row.name;
        EXPECT_EQ(built, row.defaultsBuilt) << row.name;
    }
}

TEST(Customizable, HoldsFunctions)
{
    using Hook = std::function<QString(QString)>;
    const auto wrapped = Core::Customizable<Hook>::map([](Hook original) {
        return Hook([original](QString text) { return QStringLiteral("[") + original(text) + QStringLiteral("]"); });
    });
    // The default upper-cases and map wraps it in brackets, so "ab" becomes "[AB]".
    const Hook hook = wrapped.resolve([] { return Hook([](QString text) { return text.toUpper(); }); });
    EXPECT_EQ(hook(QStringLiteral("ab")), QStringLiteral("[AB]"));
    EXPECT_FALSE(wrapped.isValue());
}

TEST(Result, HoldsAValueOrAFailure)
{
    auto good = Core::Result<int>::capture([] { return 5; });
    auto bad = Core::Result<int>::capture([]() -> int { throw std::out_of_range("x"); });
    EXPECT_TRUE(good.isSuccess());
    EXPECT_EQ(good.value(), 5);
    EXPECT_FALSE(bad.isSuccess());
    EXPECT_THROW(bad.value(), std::out_of_range);
    // Taking from a failed result rethrows the captured exception as well.
    EXPECT_THROW(std::move(bad).take(), std::out_of_range);

    auto done = Core::Result<void>::success();
    auto failed = Core::Result<void>::capture([] { throw std::runtime_error("y"); });
    EXPECT_NO_THROW(done.value());
    // For a captured failure, error() is truthy, and value() rethrows the stored exception.
    EXPECT_TRUE(failed.error());
    EXPECT_THROW(failed.value(), std::runtime_error);
}

TEST(Clock, ManualClockMovesOnlyWhenTold)
{
    Core::ManualClock clock;
    const QDateTime start = clock.now();
    EXPECT_EQ(clock.now(), start);
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(start.msecsTo(clock.now()), 1500);
    clock.set(start.addDays(1));
    EXPECT_EQ(clock.now(), start.addDays(1));

    Core::SystemClock system;
    // The 5000 ms tolerance allows for scheduling delay between the two readings.
    EXPECT_LE(qAbs(system.now().msecsTo(QDateTime::currentDateTimeUtc())), 5000);
}

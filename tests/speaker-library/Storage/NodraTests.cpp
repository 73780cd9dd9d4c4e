/*
 * Tests `Storage::Nodra` built from a cloud Nodra record. The checks cover which fields are kept,
 * how `lastSeen` is read with a fallback to `distantPast`, that place and room may be absent, and
 * that equality and hashing drop the state versions but count other fields. They also check how
 * `signalStrength` scales `rssi`. `cloudNodra()` fills every field, so each test changes only the
 * one under test.
 */
#include "Storage/InternetDateTime.h"
#include "Storage/Nodra.h"

#include <gtest/gtest.h>

#include <optional>

using Storage::Nodra;
using CloudNodra = OlvaneCloud::Types::Nodra;

namespace {

// `lastSeenAt` is given in the fractional-second form so it parses. The fourth position value,
// 275, becomes an `Angle`.
CloudNodra cloudNodra()
{
    CloudNodra record;
    record.serialNumber = QStringLiteral("N-001");
    record.placeID = QStringLiteral("p1");
    record.roomID = QStringLiteral("r1");
    record.ipAddress = QStringLiteral("192.0.2.10");
    record.ssid = QStringLiteral("home");
    record.nodraStateVersion = QStringLiteral("7");
    record.roomStateVersion = QStringLiteral("3");
    record.lastSeenAt = QStringLiteral("2024-05-01T12:30:15.250Z");
    record.isOnline = true;
    record.rssi = -61;
    record.wifiChannel = 36;
    record.role = CloudNodra::Role::secondary;
    record.isCalibrated = true;
    record.olvaneOSVersion = QStringLiteral("Ostenvale-1.4.2");
    record.model = QStringLiteral("Nodra One");
    record.position = {1.5, -2, 0.8, 275};
    record.heightLayer = 1;
    record.isTarnetGood = true;
    record.isTimeSyncGood = false;
    return record;
}

} // namespace

TEST(StoredNodraTests, KeepsWhatTheSystemUses)
{
    const Nodra nodra(cloudNodra());
    EXPECT_EQ(nodra.serialNumber().rawValue(), QStringLiteral("N-001"));
    // The identifier is the serial number itself.
    EXPECT_EQ(nodra.identifier(), nodra.serialNumber());
    EXPECT_EQ(nodra.placeIdentifier, Storage::PlaceIdentifier(QStringLiteral("p1")));
    EXPECT_EQ(nodra.roomIdentifier, Storage::RoomIdentifier(QStringLiteral("r1")));
    EXPECT_EQ(nodra.lastSeen, QDateTime(QDate(2024, 5, 1), QTime(12, 30, 15, 250), Qt::UTC));
    EXPECT_EQ(nodra.ipAddress, QStringLiteral("192.0.2.10"));
    EXPECT_EQ(nodra.ssid, QStringLiteral("home"));
    EXPECT_EQ(nodra.role, Nodra::Role::secondary);
    EXPECT_TRUE(nodra.isOnline);
    EXPECT_EQ(nodra.rssi, -61);
    EXPECT_EQ(nodra.wifiChannel, 36);
    EXPECT_TRUE(nodra.isCalibrated);
    EXPECT_EQ(nodra.olvaneOSVersion, QStringLiteral("Ostenvale-1.4.2"));
    EXPECT_EQ(nodra.model, QStringLiteral("Nodra One"));
    EXPECT_EQ(nodra.position, (NodraGeometry::PhysicalPosition{1.5, -2, 0.8, NodraGeometry::Angle(275)}));
    EXPECT_EQ(nodra.heightLayer, 1);
    EXPECT_TRUE(nodra.isTarnetGood);
    EXPECT_FALSE(nodra.isTimeSyncGood);
}

TEST(StoredNodraTests, LastSeenNeedsTheFormWithAFraction)
{
    const QDateTime instant(QDate(2024, 5, 1), QTime(12, 30, 15, 250), Qt::UTC);
    struct Row {
        std::optional<QString> text;
        QDateTime expected;
    };
    const Row rows[] = {
        {QStringLiteral("2024-05-01T12:30:15.250Z"), instant},
        {QStringLiteral("2024-05-01T14:30:15.250+02:00"), instant},
        {QStringLiteral("2024-05-01T12:30:15Z"), InternetDateTime::distantPast()},
        {QStringLiteral("last tuesday"), InternetDateTime::distantPast()},
        {std::nullopt, InternetDateTime::distantPast()},
    };
    for (const Row& row : rows) {
        // Absent rows are traced as "(absent)" since `nullopt` has no text.
        SCOPED_TRACE(row.text.value_or(QStringLiteral("(absent)")).toStdString());
        CloudNodra record = cloudNodra();
        record.lastSeenAt = row.text;
        EXPECT_EQ(Nodra(record).lastSeen, row.expected);
    }
}

TEST(StoredNodraTests, UnassignedSpeakerHasNoPlaceOrRoom)
{
    CloudNodra record = cloudNodra();
    // With both IDs reset, the stored speaker keeps `nullopt` for place and room rather than an
    // empty identifier.
    record.placeID.reset();
    record.roomID.reset();
    const Nodra nodra(record);
    EXPECT_EQ(nodra.placeIdentifier, std::nullopt);
    EXPECT_EQ(nodra.roomIdentifier, std::nullopt);
}

TEST(StoredNodraTests, IdentityEqualityAndHashing)
{
    CloudNodra other = cloudNodra();
    other.nodraStateVersion = QStringLiteral("8");
    other.roomStateVersion.reset();
    // Two records differing only in state versions convert to equal values that also hash equally
    // under seed 5.
    EXPECT_EQ(Nodra(cloudNodra()), Nodra(other)); // the state versions are dropped
    EXPECT_EQ(qHash(Nodra(cloudNodra()), 5), qHash(Nodra(other), 5));

    // Changing `heightLayer` or `rssi` breaks equality while the identifier stays the same, so
    // equality covers values, not only identity.
    Nodra copy(cloudNodra());
    copy.heightLayer = 2;
    EXPECT_NE(copy, Nodra(cloudNodra()));
    EXPECT_EQ(copy.identifier(), Nodra(cloudNodra()).identifier());
    copy = Nodra(cloudNodra());
    copy.rssi = -62;
    EXPECT_NE(copy, Nodra(cloudNodra()));
}

TEST(StoredNodraTests, SignalStrengthFromRssi)
{
    struct Row {
        std::optional<qint64> rssi;
        double expected;
    };
    // Absent RSSI and anything at or below -100 give 0, and -50 or above gives 100. Between them
    // the rows fit a straight line, for example -75 gives 50 and -99 gives 2.
    const Row rows[] = {{std::nullopt, 0}, {-120, 0}, {-100, 0}, {-75, 50}, {-50, 100}, {-30, 100}, {-99, 2}};
    for (const Row& row : rows) {
        Nodra nodra(cloudNodra());
        nodra.rssi = row.rssi;
        // Absent RSSI is printed as 0 on failure.
        EXPECT_EQ(nodra.signalStrength(), row.expected) << row.rssi.value_or(0);
    }
}

/*
 * Tests the PhoneRegion record: its JSON decoding and encoding, its search match, loading the
 * region list from a folder or the shipped bundle, and finding that bundle among candidate
 * folders. Decoding a list is all or nothing, loading reports a missing file with its own error
 * case, and the shipped list is checked against the phone number library's country codes.
 */
#include "Shared/PhoneNumberLibrary.h"
#include "Shared/PhoneRegion.h"
#include "Shared/SharedBundle.h"

#include "TestSupport.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

using AuthUI::PhoneRegion;

namespace {

// Decodes a JSON array of region records; bad input throws JSON::DecodingError instead of giving a
// partial list.
QList<PhoneRegion> decoded(const char* text)
{
    return JSON::decode<QList<PhoneRegion>>(QByteArray(text));
}

TEST(PhoneRegionTest, RecordsDecodeAndEncodeWithAnOptionalExampleNumber)
{
    const auto regions = decoded(R"([
        {"name": "United States", "countryCode": 1, "region": "US", "exampleNumber": "(201) 555-0123", "extra": true},
        {"name": "Nowhere", "countryCode": 999, "region": "NW"},
        {"name": "Null Land", "countryCode": 998, "region": "NL", "exampleNumber": null}
    ])");
    // The unknown key extra is ignored.
    ASSERT_EQ(regions.size(), 3);
    EXPECT_EQ(regions[0], (PhoneRegion{QStringLiteral("United States"), 1, QStringLiteral("US"),
                                       QStringLiteral("(201) 555-0123")}));
    // An absent exampleNumber and an explicit null both decode to std::nullopt, and encoding
    // leaves the key out when it is empty.
    EXPECT_EQ(regions[1].exampleNumber, std::nullopt);
    EXPECT_EQ(regions[2].exampleNumber, std::nullopt);
    EXPECT_FALSE(JSON::encodeValue(regions[2]).contains("exampleNumber"));
    EXPECT_EQ(JSON::encodeValue(regions[0])["exampleNumber"], "(201) 555-0123");
    EXPECT_TRUE(decoded("[]").isEmpty());
}

TEST(PhoneRegionTest, AMistypedOrMissingRequiredKeyFailsTheWholeList)
{
    // Each text fails as a whole: a country code given as a string in the second record, a record
    // without its country code, and an object where an array is expected.
    for (const char* text : {R"([{"name": "A", "countryCode": 1, "region": "AA"},
                               {"name": "B", "countryCode": "44", "region": "BB"}])",
                             R"([{"name": "A", "region": "AA"}])",
                             R"({"name": "A", "countryCode": 1, "region": "AA"})"})
        EXPECT_THROW(decoded(text), JSON::DecodingError) << text;
}

TEST(PhoneRegionTest, MatchingLooksAtTheCodeTheNameAndTheRegionIgnoringCase)
{
    const PhoneRegion us{QStringLiteral("United States"), 1, QStringLiteral("US"), std::nullopt};
    // Matching ignores case and takes parts of the name or region code, as "unit" and "ted Sta"
    // show, as well as the country code's digits; the empty text and a leading plus do not match.
    for (const char* text : {"us", "US", "1", "unit", "STATES", "ted Sta"})
        EXPECT_TRUE(us.matches(QString::fromLatin1(text))) << text;
    for (const char* text : {"", "+1", "44", "Kingdom"})
        EXPECT_FALSE(us.matches(QString::fromLatin1(text))) << text;
}

TEST(PhoneRegionTest, LoadingFromAFolderReportsAMissingOrDamagedFile)
{
    TestSupport::TempDir folder;
    // An empty folder: the load must throw PhoneRegion::Error with the missing-file case.
    try {
        AuthUI::loadPhoneRegions(QDir(folder.path()));
        ADD_FAILURE() << "a folder without the list loaded";
    } catch (const PhoneRegion::Error& error) {
        EXPECT_EQ(error.errorCase(), PhoneRegion::Error::Case::missingRegionFile);
    }

    QFile file(folder.filePath(QStringLiteral("PhoneRegions.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A cut-off array ending in a comma: the file is found but fails to decode.
    file.write(R"([{"name": "B", "countryCode": 44, "region": "BB"}, {"name": "A", "countryCode": 1, "region": "AA"}, )");
    file.close();
    EXPECT_THROW(AuthUI::loadPhoneRegions(QDir(folder.path())), JSON::DecodingError);

    // Rewritten with a complete array of the same two records.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"([{"name": "B", "countryCode": 44, "region": "BB"}, {"name": "A", "countryCode": 1, "region": "AA"}])");
    file.close();
    const auto regions = AuthUI::loadPhoneRegions(QDir(folder.path()));
    ASSERT_EQ(regions.size(), 2);
    EXPECT_EQ(regions[0].region, QStringLiteral("BB")); // file order, not sorted
}

TEST(PhoneRegionTest, TheShippedListAgreesWithThePhoneNumberLibrary)
{
    // Without a folder argument the list comes from the shipped bundle.
    const QList<PhoneRegion> regions = AuthUI::loadPhoneRegions();
    ASSERT_GT(regions.size(), 200);
    QSet<QString> seen;
    for (const PhoneRegion& region : regions) {
        // Each region code has two characters and appears once, each name is set, and each country
        // code equals the library's code for that region.
        EXPECT_EQ(region.region.size(), 2) << qPrintable(region.region);
        EXPECT_FALSE(seen.contains(region.region)) << qPrintable(region.region);
        seen.insert(region.region);
        EXPECT_FALSE(region.name.isEmpty()) << qPrintable(region.region);
        EXPECT_EQ(AuthUI::PhoneNumberLibrary::countryCode(region.region), region.countryCode)
            << qPrintable(region.region);
    }
    const auto us = std::find_if(regions.begin(), regions.end(),
                                 [](const PhoneRegion& region) { return region.region == u"US"; });
    ASSERT_NE(us, regions.end());
    EXPECT_EQ(us->countryCode, 1);
    EXPECT_EQ(us->exampleNumber, QStringLiteral("(201) 555-0123"));
}

TEST(PhoneRegionTest, TheFirstCandidateFolderHoldingTheBundleWins)
{
    TestSupport::TempDir application;
    TestSupport::TempDir library;
    const QString name = QStringLiteral("AuthUI_Shared.bundle");
    ASSERT_TRUE(QDir(library.path()).mkdir(name));
    const QString missing = application.filePath(QStringLiteral("no-such-folder"));

    // The missing candidate is skipped; so far only library holds the bundle.
    auto found = AuthUI::findBundle(name, {missing, application.path(), library.path()});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->absolutePath(), QDir(library.filePath(name)).absolutePath());

    // Once application also holds it, the earlier candidate wins.
    ASSERT_TRUE(QDir(application.path()).mkdir(name));
    found = AuthUI::findBundle(name, {missing, application.path(), library.path()});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->absolutePath(), QDir(application.filePath(name)).absolutePath());

    // A name no candidate holds gives std::nullopt.
    EXPECT_EQ(AuthUI::findBundle(QStringLiteral("Other.bundle"), {application.path()}), std::nullopt);
}

} // namespace

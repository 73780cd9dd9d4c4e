/*
 * Checks that newRequestIdentifier gives upper-case UUID text with version digit 4 and variant
 * digit 8–B, that 10,000 calls give 10,000 distinct strings, and that QUuid reads one back as a
 * random, DCE-variant UUID.
 */
#include "Core/RequestIdentifier.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QUuid>

TEST(RequestIdentifier, IsAFreshVersion4UUIDInUpperCase)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    QSet<QString> seen;
    for (int index = 0; index < 10'000; ++index) {
        const QString identifier = Core::newRequestIdentifier();
        ASSERT_TRUE(form.match(identifier).hasMatch()) << identifier.toStdString();
        seen.insert(identifier);
    }
    EXPECT_EQ(seen.size(), 10'000);

    const QUuid parsed(Core::newRequestIdentifier());
    EXPECT_EQ(parsed.version(), QUuid::Random);
    EXPECT_EQ(parsed.variant(), QUuid::DCE);
}

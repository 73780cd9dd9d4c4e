/*
 * Tests that PhoneNumber::fromE164 takes only strict E.164 text and that displayText joins the
 * country code with the national format, falling back to the text as given when the library does
 * not know the code.
 */
#include "Shared/PhoneNumber.h"

#include <gtest/gtest.h>

using AuthUI::PhoneNumber;

namespace {

TEST(PhoneNumberTest, OnlyE164TextIsAccepted)
{
    const struct {
        QString text;
        bool accepted;
    } cases[] = {
        {QStringLiteral("+1"), false},
        {QStringLiteral("+12"), true},
        {QStringLiteral("+123456789012345"), true},   // 15 digits
        {QStringLiteral("+1234567890123456"), false}, // 16 digits
        {QStringLiteral("+0123456"), false},
        {QStringLiteral("12015550123"), false},
        {QStringLiteral("+1 201 555 0123"), false},
        {QStringLiteral("+1-201-555-0123"), false},
        {QStringLiteral(" +12015550123"), false},
        {QStringLiteral("+12015550123\n"), false},
        {QStringLiteral("+"), false},
        {QString(), false},
        {QStringLiteral("+\u0661\u0662\u0663"), false}, // digits of another script
    };
    // Accepted here: a plus, a first digit other than 0, and 2 to 15 ASCII digits in all, with no
    // spaces, dashes or surrounding whitespace; an accepted number gives back its text unchanged
    // from e164().
    for (const auto& row : cases) {
        const auto number = PhoneNumber::fromE164(row.text);
        EXPECT_EQ(number.has_value(), row.accepted) << qPrintable(row.text);
        if (number) {
            EXPECT_EQ(number->e164(), row.text);
        }
    }
}

TEST(PhoneNumberTest, DisplayTextIsTheCountryCodeAndTheNationalFormat)
{
    EXPECT_EQ(PhoneNumber::fromE164(QStringLiteral("+12015550123"))->displayText(),
              QStringLiteral("+1 (201) 555-0123"));
    // The national format keeps its leading 0 after the country code.
    EXPECT_EQ(PhoneNumber::fromE164(QStringLiteral("+441212345678"))->displayText(),
              QStringLiteral("+44 0121 234 5678"));
    // A country code the library does not know: the text as it is.
    EXPECT_EQ(PhoneNumber::fromE164(QStringLiteral("+999123"))->displayText(), QStringLiteral("+999123"));
}

} // namespace

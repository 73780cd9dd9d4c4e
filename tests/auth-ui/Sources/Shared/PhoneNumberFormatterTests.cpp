/*
 * Tests the formatter that lays out a phone number along the digits of a template number. The
 * template sets how many digits are expected and where punctuation goes. formatPartialNumber
 * shapes partial input, and validate, used as a QLineEdit validator, rewrites the field's text and
 * caret as the user types or pastes. objectValue and stringForObjectValue convert between the
 * shown text and the bare digit string. A calling code given to the constructor makes a pasted
 * international number of that region drop its prefix, and the static forRegion and
 * decomposePhoneNumber build formatters and parsed numbers from region data.
 */
#include "Shared/PhoneNumberFormatter.h"

#include "WidgetApplication.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using AuthUI::PhoneNumberFormatter;
using AuthUI::PhoneRegion;

namespace {

// Evaluated during static initialization, so the call happens before any test builds a line edit;
// the flag itself is not read.
const bool widgetApplication = TestSupport::useWidgetApplication();

// Ten digits and four non-digit characters; most tests below format against it.
const QString usTemplate = QStringLiteral("(201) 555-0123");

// A number field as the phone step has it: a line edit with the formatter.
struct Field {
    // The default calling code 1 matches the US template, so a pasted +1 prefix is dropped;
    // std::nullopt turns that off.
    explicit Field(std::optional<int> countryCode = 1) : formatter(usTemplate, countryCode)
    {
        edit.setValidator(&formatter);
    }
    // The line edit does not own its validator, so it is detached here, before either member is
    // destroyed.
    ~Field() { edit.setValidator(nullptr); }

    PhoneNumberFormatter formatter;
    QLineEdit edit;
};

TEST(PhoneNumberFormatterTest, TheTemplateGivesTheDigitCountAndTheInsertions)
{
    const PhoneNumberFormatter formatter(usTemplate);
    EXPECT_EQ(formatter.expectedCount(), 10);
    // Four insertions, as many as the template has non-digit characters, and nothing removed.
    EXPECT_TRUE(formatter.diff().removals().isEmpty());
    EXPECT_EQ(formatter.diff().insertions().size(), 4);
}

TEST(PhoneNumberFormatterTest, PartialNumbersEndAtTheLastDigitOrThePunctuationAfterIt)
{
    const PhoneNumberFormatter formatter(usTemplate);
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"", ""},
        {"abc", ""},
        {"2", "(2"},
        {"201", "(201) "},
        {"2015", "(201) 5"},
        {"201555", "(201) 555-"},
        {"2015550123", "(201) 555-0123"},
        {"201555012399", "(201) 555-0123"},
        {"2a0b1", "(201) "},
    };
    // Non-digits are dropped, digits past the tenth are cut off, and punctuation directly after
    // the last digit is kept, so 201 gives "(201) " and 201555 gives "(201) 555-"; the leading "("
    // appears as soon as one digit is there.
    for (const auto& row : cases)
        EXPECT_EQ(formatter.formatPartialNumber(QString::fromLatin1(row.input)), QString::fromLatin1(row.output))
            << row.input;
}

struct TypingCase {
    const char* name;
    QString before;
    std::function<void(QLineEdit&)> edit;
    QString after;
    int caret;
};

TEST(PhoneNumberFormatterTest, TheFieldFormatsWhatIsTypedAndKeepsTheCaret)
{
    const auto type = [](const char* keys) { return [keys](QLineEdit& edit) { QTest::keyClicks(&edit, keys); }; };
    const auto paste = [](QString text) { return [text](QLineEdit& edit) { edit.insert(text); }; };
    // In every case the caret lands at the end of the formatted text. For the +44 paste all digits
    // stay, 442079460958, and only the first ten fill the template: (442) 079-4609.
    const TypingCase cases[] = {
        {"2 into the empty field", {}, type("2"), QStringLiteral("(2"), 2},
        {"201 into the empty field", {}, type("201"), QStringLiteral("(201) "), 6},
        {"2015 into the empty field", {}, type("2015"), QStringLiteral("(201) 5"), 7},
        {"an eleventh digit at the end", QStringLiteral("(201) 555-0123"), type("4"),
         QStringLiteral("(201) 555-0123"), 14},
        {"a letter into the empty field", {}, type("x"), QString(), 0},
        {"a letter after (201) 5", QStringLiteral("(201) 5"), type("x"), QStringLiteral("(201) 5"), 7},
        {"the last digit deleted", QStringLiteral("(201) 5"),
         [](QLineEdit& edit) { QTest::keyClick(&edit, Qt::Key_Backspace); }, QStringLiteral("(201) "), 6},
        {"a national number pasted", {}, paste(QStringLiteral("201 555 0123")), QStringLiteral("(201) 555-0123"), 14},
        // The region's own calling code is not taken for national digits.
        {"an international number of the region pasted", {}, paste(QStringLiteral("+1 (201) 555-0123")),
         QStringLiteral("(201) 555-0123"), 14},
        {"the same without blanks", {}, paste(QStringLiteral("+12015550123")), QStringLiteral("(201) 555-0123"), 14},
        // Another country's code stays: it is not this region's number.
        {"a number of another country pasted", {}, paste(QStringLiteral("+44 20 7946 0958")),
         QStringLiteral("(442) 079-4609"), 14},
    };
    // Each case starts from before with the caret at its end, applies edit, then checks text and
    // caret.
    for (const TypingCase& row : cases) {
        // A fresh field per case, so no text or caret carries over from the one before.
        Field field;
        if (!row.before.isEmpty())
            field.edit.insert(row.before);
        // The prefilled text must come back unchanged, or the case would be testing the formatting
        // of its own setup.
        ASSERT_EQ(field.edit.text(), row.before) << row.name;
        // Typing and pasting go in at the caret, so it is put at the end of the prefilled text
        // first.
        field.edit.setCursorPosition(static_cast<int>(row.before.size()));
        row.edit(field.edit);
        EXPECT_EQ(field.edit.text(), row.after) << row.name;
        EXPECT_EQ(field.edit.cursorPosition(), row.caret) << row.name;
    }
}

TEST(PhoneNumberFormatterTest, WithoutTheRegionsCallingCodeAPastedPrefixCountsAsNationalDigits)
{
    // Without a calling code the leading 1 stays a national digit: 12015550123 keeps its first ten
    // digits, 1201555012, laid out as (120) 155-5012.
    Field field(std::nullopt);
    field.edit.insert(QStringLiteral("+1 (201) 555-0123"));
    EXPECT_EQ(field.edit.text(), QStringLiteral("(120) 155-5012"));
}

// A field without a length bound hands the whole paste to the formatter: it is
// formatted like a short one, the caret after it, without running out of memory.
TEST(PhoneNumberFormatterTest, APasteOfTheLongestTextAFieldTakesIsFormatted)
{
    const PhoneNumberFormatter formatter(usTemplate, 1);
    QString text = QStringLiteral("(201) 5");
    int position = int(text.size());
    // Seven characters holding four digits: not yet a whole number.
    EXPECT_EQ(formatter.validate(text, position), QValidator::Intermediate);

    // 32767 is QLineEdit's default maximum length. Of the digits 2015 and the sevens after them
    // only the first ten, 2015777777, are kept, giving (201) 577-7777 and Acceptable.
    text += QString(32767 - text.size(), u'7');
    position = int(text.size());
    EXPECT_EQ(formatter.validate(text, position), QValidator::Acceptable);
    EXPECT_EQ(text, QStringLiteral("(201) 577-7777"));
    // validate moves the caret to the end of the rewritten text.
    EXPECT_EQ(position, text.size());
}

TEST(PhoneNumberFormatterTest, TheFieldIsAcceptableExactlyWhenTheNumberIsComplete)
{
    Field field;
    QTest::keyClicks(&field.edit, "201555012");
    // Nine digits are not acceptable; the tenth completes the number, and its value is the bare
    // digits.
    EXPECT_FALSE(field.edit.hasAcceptableInput());
    QTest::keyClicks(&field.edit, "3");
    EXPECT_TRUE(field.edit.hasAcceptableInput());
    EXPECT_EQ(field.formatter.objectValue(field.edit.text()), QStringLiteral("2015550123"));
}

TEST(PhoneNumberFormatterTest, ObjectValuesAndTheirDisplayText)
{
    const PhoneNumberFormatter formatter(usTemplate);
    EXPECT_EQ(formatter.objectValue(QStringLiteral("(201) 555-0123")), QStringLiteral("2015550123"));
    // objectValue gives a value only for a complete number.
    EXPECT_EQ(formatter.objectValue(QStringLiteral("(201) 555-012")), std::nullopt);
    EXPECT_EQ(formatter.stringForObjectValue(QStringLiteral("2015550123")), QStringLiteral("(201) 555-0123"));
    EXPECT_EQ(formatter.stringForObjectValue(QStringLiteral("201555")), QStringLiteral("(201) 555-"));
    // A six-digit value is turned into text but a five-digit one is not, and a non-string variant
    // gives nothing.
    EXPECT_EQ(formatter.stringForObjectValue(QStringLiteral("20155")), std::nullopt);
    EXPECT_EQ(formatter.stringForObjectValue(QVariant(2015550123)), std::nullopt);
}

TEST(PhoneNumberFormatterTest, ATemplateWithoutDigitsFormatsEveryDigitToTheWholeTemplate)
{
    const PhoneNumberFormatter formatter(QStringLiteral("--"));
    // With no digit places, any digit shows the whole template, no digit shows nothing, and only
    // the empty text is a complete value.
    EXPECT_EQ(formatter.expectedCount(), 0);
    EXPECT_EQ(formatter.formatPartialNumber(QStringLiteral("7")), QStringLiteral("--"));
    EXPECT_EQ(formatter.formatPartialNumber(QString()), QString());
    EXPECT_EQ(formatter.objectValue(QString()), QString());
    EXPECT_EQ(formatter.objectValue(QStringLiteral("7")), std::nullopt);
}

TEST(PhoneNumberFormatterTest, TheFormatterOfARegionUsesItsExampleNumberAndCallingCode)
{
    const auto us = PhoneNumberFormatter::forRegion(QStringLiteral("US"));
    ASSERT_TRUE(us);
    EXPECT_EQ(us->formatPartialNumber(QStringLiteral("2015550123")), QStringLiteral("(201) 555-0123"));
    EXPECT_EQ(us->countryCode(), 1);
    const auto gb = PhoneNumberFormatter::forRegion(QStringLiteral("GB"));
    ASSERT_TRUE(gb);
    EXPECT_EQ(gb->countryCode(), 44);
    EXPECT_EQ(gb->expectedCount(), 11);
    // An unknown region code gives no formatter.
    EXPECT_EQ(PhoneNumberFormatter::forRegion(QStringLiteral("QQ")), nullptr);
}

TEST(PhoneNumberFormatterTest, CompleteNumbersAreTakenApart)
{
    const auto us = PhoneNumberFormatter::decomposePhoneNumber(QStringLiteral("+12015550123"));
    ASSERT_TRUE(us);
    EXPECT_EQ(us->region, QStringLiteral("US"));
    EXPECT_EQ(us->countryCode, 1);
    // The national part is laid out in the region's format while phoneNumber keeps the E.164 form.
    EXPECT_EQ(us->nationalNumber, QStringLiteral("(201) 555-0123"));
    EXPECT_EQ(us->phoneNumber.e164(), QStringLiteral("+12015550123"));

    // Without "+" the text needs a default region.
    EXPECT_EQ(PhoneNumberFormatter::decomposePhoneNumber(QStringLiteral("2015550123")), std::nullopt);
    // With this region as the default, the same digits parse to the US number.
    const PhoneRegion region{QStringLiteral("United States"), 1, QStringLiteral("US"), std::nullopt};
    const auto withRegion = PhoneNumberFormatter::decomposePhoneNumber(QStringLiteral("2015550123"), region);
    ASSERT_TRUE(withRegion);
    EXPECT_EQ(withRegion->phoneNumber.e164(), QStringLiteral("+12015550123"));

    // Parsed but not a valid number.
    EXPECT_EQ(PhoneNumberFormatter::decomposePhoneNumber(QStringLiteral("+1 555")), std::nullopt);
}

} // namespace

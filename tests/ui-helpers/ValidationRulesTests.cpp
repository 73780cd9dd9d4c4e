/*
 * Checks the length-rule factories against a table that covers absent text, zero and negative
 * limits, custom messages and a combining-character grapheme. It also checks that
 * Validatable::validationMessage runs every rule and keeps the first failure in list order.
 */
#include "ui-helpers/ValidationRules.h"

#include <gtest/gtest.h>

using namespace OlvaneUI;

namespace {

// One table row: name is printed on failure, an absent text means no input, and an absent expected
// means the rule passes.
struct RuleCase {
    const char* name;
    ValidationRule rule;
    std::optional<QString> text;
    std::optional<QString> expected;
};

TEST(ValidationRulesTest, LengthRules)
{
    const QString eAcute = QStringLiteral("e\u0301"); // two code points, one character
    // With no text, minimum passes only for a limit of 0 or less and maximum only for 0 or more,
    // so maximum -1 fails even on absent text. eAcute counts as one character, so it fails minimum
    // 2 and passes maximum 1.
    const RuleCase cases[] = {
        {"minimum 1, empty", minimumLength(1), QString(), QStringLiteral("Must be at least 1 characters")},
        {"minimum 1, absent", minimumLength(1), std::nullopt, QStringLiteral("Must be at least 1 characters")},
        {"minimum 0, absent", minimumLength(0), std::nullopt, std::nullopt},
        {"minimum 8, 7 characters", minimumLength(8), QStringLiteral("1234567"),
         QStringLiteral("Must be at least 8 characters")},
        {"minimum 8, 8 characters", minimumLength(8), QStringLiteral("12345678"), std::nullopt},
        {"minimum 2, one combined character", minimumLength(2), eAcute,
         QStringLiteral("Must be at least 2 characters")},
        {"maximum 10, 10 characters", maximumLength(10), QStringLiteral("0123456789"), std::nullopt},
        {"maximum 10, 11 characters", maximumLength(10), QStringLiteral("0123456789a"),
         QStringLiteral("Must be less than 10 characters")},
        {"maximum 1, one combined character", maximumLength(1), eAcute, std::nullopt},
        {"maximum 0, absent", maximumLength(0), std::nullopt, std::nullopt},
        {"maximum -1, absent", maximumLength(-1), std::nullopt, QStringLiteral("Must be less than -1 characters")},
        {"custom message", minimumLength(3, QStringLiteral("Too short!")), QStringLiteral("ab"),
         QStringLiteral("Too short!")},
    };
    for (const RuleCase& rule : cases)
        EXPECT_EQ(rule.rule(rule.text), rule.expected) << rule.name;
}

// A minimal Validatable that keeps its value and rules in public members, so the tests can set
// them directly.
class Field : public Validatable {
public:
    std::optional<QString> value;
    QList<ValidationRule> rules;
    int rulesRead = 0;

    std::optional<QString> validationValue() const override { return value; }
    QList<ValidationRule> validationRules() const override { return rules; }
    void setValidationRules(QList<ValidationRule> newRules) override { rules = std::move(newRules); }
    void showValidationMessage(const std::optional<QString>&) override {}
};

TEST(ValidationRulesTest, TheFirstFailingRuleInListOrderGivesTheMessageAndEveryRuleRuns)
{
    Field field;
    int calls = 0;
    // Wraps a rule so that each call increments calls, which shows the loop does not stop at the
    // first failure.
    const auto counted = [&calls](ValidationRule rule) -> ValidationRule {
        return [&calls, rule](const std::optional<QString>& text) {
            ++calls;
            return rule(text);
        };
    };
    field.setValidationRules({counted(maximumLength(3)), counted(minimumLength(10, QStringLiteral("min")))});
    // "abcd" has 4 characters, which is over the maximum of 3 and under the minimum of 10. Both
    // rules fail, and the maximum's message wins because it comes first.
    field.value = QStringLiteral("abcd"); // breaks both
    EXPECT_EQ(field.validationMessage(), QStringLiteral("Must be less than 3 characters"));
    EXPECT_EQ(calls, 2);

    // Replaces the whole rule list; "abc" lies within 1 to 5, so there is no message.
    field.setValidationRules({minimumLength(1), maximumLength(5)});
    field.value = QStringLiteral("abc");
    EXPECT_EQ(field.validationMessage(), std::nullopt);
}

} // namespace

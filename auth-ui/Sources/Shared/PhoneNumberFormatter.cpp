/*
 * Formats a phone number as it is typed, driven by one template. The constructor records the edit
 * script that turns the template's bare digits into the template. formatPartialNumber replays that
 * script on the typed digits, padded with "?" to the template's digit count, then cuts the result
 * at the first "?". validate drives isPartialStringValid against the last text it saw, so it has
 * to see every edit of one field in turn; the caret is moved by replaying the same rewrite on
 * marker characters. decomposePhoneNumber is a separate static parse through the phone-number
 * library.
 */
#include "Shared/PhoneNumberFormatter.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"
#include "Shared/PhoneNumberLibrary.h"
#include "Shared/PhoneRegion.h"

#include <algorithm>
#include <utility>

namespace AuthUI {

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QString::fromLatin1(Constants::applicationPrefix) + QStringLiteral(".PhoneNumberFormatter"));
    return instance;
}

// QChar::isDigit accepts any Unicode decimal digit, not only ASCII; every other unit, "+"
// included, is dropped.
QString digitsOf(QStringView text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar character : text) {
        if (character.isDigit())
            digits.append(character);
    }
    return digits;
}

// Whether the shortest edit script from `whole` to `part` inserts nothing: exactly
// when `part` is what is left of `whole` after removals, which takes one pass.
bool isSubsequence(QStringView part, QStringView whole)
{
    qsizetype found = 0;
    // Greedy matching: each unit of `whole` that equals the next unmatched unit of `part` advances
    // the match, so part "12" is found in whole "1-2" at offsets 0 and 2. An empty `part` always
    // counts as found.
    for (qsizetype index = 0; index < whole.size() && found < part.size(); ++index) {
        if (whole[index] == part[found])
            ++found;
    }
    return found == part.size();
}

} // namespace

PhoneNumberFormatter::PhoneNumberFormatter(const QString& templateText, std::optional<int> countryCode,
                                           QObject* parent)
    : QValidator(parent), m_countryCode(countryCode)
{
    // For a template of "(201) 555-0123" the digits are "2015550123" and the expected count is 10.
    // The script removes nothing and inserts "(", ")", " " and "-" at offsets 0, 4, 5 and 9.
    const QString digits = digitsOf(templateText);
    m_diff = EditScript::between(digits, templateText);
    m_expectedCount = digits.size();
}

std::unique_ptr<PhoneNumberFormatter> PhoneNumberFormatter::forRegion(const QString& regionCode,
                                                                      QObject* parent)
{
    QString error;
    const std::optional<QString> example = PhoneNumberLibrary::exampleNationalNumber(regionCode, &error);
    if (!example) {
        // The reason is only logged, and the caller just gets a null formatter.
        NLOG_DEBUG(logger(), error);
        return nullptr;
    }
    return std::make_unique<PhoneNumberFormatter>(*example, PhoneNumberLibrary::countryCode(regionCode),
                                                  parent);
}

std::optional<QString> PhoneNumberFormatter::formatPartialNumber(const QString& text) const
{
    QString digits = digitsOf(text);
    // With no digits the result is an empty text, not none, so a field left holding only
    // punctuation is emptied.
    if (digits.isEmpty())
        return QString();
    digits.truncate(m_expectedCount);
    digits.append(QString(m_expectedCount - digits.size(), u'?'));
    std::optional<QString> laidOut = m_diff.applied(digits);
    if (!laidOut)
        return std::nullopt;
    const qsizetype firstMissing = laidOut->indexOf(u'?');
    if (firstMissing >= 0)
        laidOut->truncate(firstMissing);
    return laidOut;
}

bool PhoneNumberFormatter::isPartialStringValid(QString& proposed, std::optional<Selection>& selection,
                                                const QString& original) const
{
    // An edit that only removed units, such as a backspace over ")", is kept as typed, so the
    // deleted punctuation is not put straight back.
    if (isSubsequence(proposed, original))
        return true;

    // A number pasted in international form with this region's own calling code
    // would otherwise have that code taken for the start of the national number.
    QString toFormat = proposed;
    if (m_countryCode) {
        const QString prefix = u'+' + QString::number(*m_countryCode);
        if (toFormat.startsWith(prefix))
            toFormat.remove(0, prefix.size());
    }
    const std::optional<QString> formatted = formatPartialNumber(toFormat);
    // When the template cannot be replayed, the edit stands unformatted instead of being refused.
    if (!formatted)
        return true;

    // `proposed` now holds the formatted text, while `unformatted` keeps what was typed so the
    // caret can be mapped across.
    const QString unformatted = std::exchange(proposed, *formatted);
    if (!selection)
        return false;

    // Marks the text before the selection "^", the selection "?" and the text after
    // it "$", replays the formatting on the marks, and puts the caret before the first
    // unit that followed the selection.
    const qsizetype count = unformatted.size();
    // Clamping keeps the marks exactly as long as the unformatted text. For example, "2015" with
    // the caret at 3 gives "^^^$", which replays to "(^^^) $", putting the caret at 6, just before
    // the "5".
    const qsizetype location = std::clamp<qsizetype>(selection->location, 0, count);
    const qsizetype length = std::clamp<qsizetype>(selection->length, 0, count - location);
    const QString marks = QString(location, u'^') + QString(length, u'?')
        + QString(count - location - length, u'$');
    const std::optional<QString> movedMarks = EditScript::between(unformatted, proposed).applied(marks);
    // The caret falls back to the end when the replay fails or when nothing followed the
    // selection.
    qsizetype caret = proposed.size();
    if (movedMarks) {
        const qsizetype after = movedMarks->indexOf(u'$');
        if (after >= 0)
            caret = after;
    }
    selection = Selection{caret, 0};
    return false;
}

std::optional<QString> PhoneNumberFormatter::objectValue(const QString& text) const
{
    QString digits = digitsOf(text);
    // Only the number of digits is checked; any digits of the template's count make the number
    // complete.
    if (digits.size() != m_expectedCount)
        return std::nullopt;
    return digits;
}

std::optional<QString> PhoneNumberFormatter::stringForObjectValue(const QVariant& object) const
{
    if (object.typeId() != QMetaType::QString)
        return std::nullopt;
    return m_diff.applied(object.toString());
}

QValidator::State PhoneNumberFormatter::validate(QString& input, int& position) const
{
    // validate has only a cursor, so it passes an empty selection, and the position changes only
    // when the text was rewritten.
    std::optional<Selection> selection = Selection{position, 0};
    if (!isPartialStringValid(input, selection, m_lastText) && selection)
        position = static_cast<int>(selection->location);
    // The text is stored after the rewrite, so the next edit is compared against what the field
    // actually shows.
    m_lastText = input;
    return objectValue(input) ? Acceptable : Intermediate;
}

std::optional<PhoneNumberFormatter::DecomposedPhoneNumber>
PhoneNumberFormatter::decomposePhoneNumber(const QString& text, const std::optional<PhoneRegion>& defaultRegion)
{
    QString error;
    const auto parsed = PhoneNumberLibrary::parse(
        text, defaultRegion ? defaultRegion->region : QStringLiteral("ZZ"), &error);
    if (!parsed) {
        // Parse failures are logged at error level; a number that parses but is invalid or has no
        // region returns none without a log.
        NLOG_ERROR(logger(), error);
        return std::nullopt;
    }
    if (!parsed->isValid || parsed->regionCode.isEmpty())
        return std::nullopt;
    const std::optional<int> countryCode = PhoneNumberLibrary::countryCode(parsed->regionCode);
    if (!countryCode)
        return std::nullopt;
    if (parsed->nationalFormat.isEmpty() || parsed->e164Format.isEmpty()) {
        NLOG_ERROR(logger(), QStringLiteral("The number has no national or E.164 format"));
        return std::nullopt;
    }
    const std::optional<PhoneNumber> phoneNumber = PhoneNumber::fromE164(parsed->e164Format);
    if (!phoneNumber)
        return std::nullopt;
    return DecomposedPhoneNumber{parsed->regionCode, *countryCode, parsed->nationalFormat, *phoneNumber};
}

} // namespace AuthUI

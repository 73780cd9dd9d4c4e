#pragma once

#include "Shared/EditScript.h"
#include "Shared/PhoneNumber.h"
#include "Shared/PhoneRegion.h"

#include <QValidator>
#include <QVariant>

#include <memory>
#include <optional>

namespace AuthUI {


// Formats a national phone number while it is typed, from one template: the
// national form of a region's example number. Every digit of the template is a slot
// for a typed digit; everything else is punctuation the formatter inserts. The
// edits that turn the template's bare digits into the template are recorded once and
// replayed on whatever digits were typed; no numbering rules are consulted.
//
// As the validator of a line edit it rewrites the text and the caret after each
// edit that inserted something, and reports the text acceptable once it holds a
// complete number. It remembers the last text it saw, so use one formatter per field.
class PhoneNumberFormatter : public QValidator {
    Q_OBJECT
public:
    // A complete international number taken apart.
    struct DecomposedPhoneNumber {
        QString region;
        qint64 countryCode = 0;
        QString nationalNumber;
        PhoneNumber phoneNumber;
    };

    // An edit's proposed text with its caret (UTF-16 units) and selection length.
    struct Selection {
        qsizetype location = 0;
        qsizetype length = 0;
        friend bool operator==(const Selection&, const Selection&) = default;
    };

    // countryCode: the calling code of the template's region; pasted text that starts
    // with "+" and that code loses the prefix before it is formatted.
    explicit PhoneNumberFormatter(const QString& templateText,
                                  std::optional<int> countryCode = std::nullopt,
                                  QObject* parent = nullptr);

    // The formatter of a region (two-letter code), with the region's calling code;
    // none when the phone-number library has no example number for it.
    static std::unique_ptr<PhoneNumberFormatter> forRegion(const QString& regionCode,
                                                           QObject* parent = nullptr);

    const EditScript& diff() const { return m_diff; }
    qsizetype expectedCount() const { return m_expectedCount; }
    std::optional<int> countryCode() const { return m_countryCode; }

    // The typed digits (at most expectedCount) laid into the template, cut after the
    // punctuation that follows the last digit; none when the template cannot be
    // replayed.
    std::optional<QString> formatPartialNumber(const QString& text) const;

    // Judges an edit of `original` into `proposed`. True: accepted as it is. False:
    // `proposed` was rewritten and `selection` (when given) holds the new caret.
    bool isPartialStringValid(QString& proposed, std::optional<Selection>& selection,
                              const QString& original) const;

    // The digits of a complete number (no punctuation); none while incomplete.
    std::optional<QString> objectValue(const QString& text) const;
    // The template replayed on the object's text as it is; none for an object that
    // is not a text or too short to reach the template's last punctuation.
    std::optional<QString> stringForObjectValue(const QVariant& object) const;

    State validate(QString& input, int& position) const override;

    // Takes a complete number apart: parsed for the default region's code, or for no
    // region (the text then needs "+" and a country code). None unless the library
    // finds it valid and knows its region.
    static std::optional<DecomposedPhoneNumber>
    decomposePhoneNumber(const QString& text, const std::optional<PhoneRegion>& defaultRegion = std::nullopt);

private:
    EditScript m_diff;
    qsizetype m_expectedCount = 0;
    std::optional<int> m_countryCode;
    mutable QString m_lastText;
};

} // namespace AuthUI

#pragma once

#include <QString>

#include <optional>

namespace AuthUI {

// A complete phone number in E.164 form: "+", then 2 to 15 digits, the first not 0.
class PhoneNumber {
public:
    // The number when the whole text has that form (no trimming, no separators).
    static std::optional<PhoneNumber> fromE164(const QString& e164);

    const QString& e164() const { return m_e164; }
    // "+", the country code, a blank and the national format; the E.164 text when
    // the phone-number library cannot take the number apart.
    QString displayText() const;

    friend bool operator==(const PhoneNumber&, const PhoneNumber&) = default;

private:
    explicit PhoneNumber(QString e164) : m_e164(std::move(e164)) {}

    QString m_e164;
};

} // namespace AuthUI

#include "Shared/PhoneNumber.h"

#include "Shared/PhoneNumberLibrary.h"

#include <QRegularExpression>

namespace AuthUI {

std::optional<PhoneNumber> PhoneNumber::fromE164(const QString& e164)
{
    // ASCII digits only: what reaches this type comes from a phone field and the
    // library's own output.
    static const QRegularExpression pattern(QStringLiteral("\\A\\+[1-9][0-9]{1,14}\\z"));
    if (!pattern.match(e164).hasMatch())
        return std::nullopt;
    return PhoneNumber(e164);
}

QString PhoneNumber::displayText() const
{
    return PhoneNumberLibrary::internationalDisplayForm(m_e164).value_or(m_e164);
}

} // namespace AuthUI

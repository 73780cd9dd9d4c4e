/*
 * Doubles each ampersand, so "R&D" becomes "R&&D" and displays as written.
 */
#include "ui-helpers/PlainMenuText.h"

namespace OlvaneUI {

QString plainMenuText(const QString& text)
{
    QString escaped = text;
    escaped.replace(u'&', QStringLiteral("&&"));
    return escaped;
}

} // namespace OlvaneUI

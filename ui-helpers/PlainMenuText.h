#pragma once

#include <QString>

namespace OlvaneUI {

// The title for a menu item, button or tab that shows the text as it stands. There an
// '&' marks the next character as the keyboard mnemonic ("R&D" shows "RD"), so text
// from outside (a name, a phone number) has each one doubled.
QString plainMenuText(const QString& text);

} // namespace OlvaneUI

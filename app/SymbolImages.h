#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The images the account windows show, drawn here so that they look the same on
// every desktop (whatever its icon theme holds).
namespace SymbolImages {

enum class Status { available, unavailable };

// A small round status light: green for available, red for unavailable.
QPixmap status(Status status);
// A person's head and shoulders in a circle (the account button).
QIcon personCropCircle();
// A filled terminal window with a prompt (the logging preferences).
QIcon terminalFill();

} // namespace SymbolImages

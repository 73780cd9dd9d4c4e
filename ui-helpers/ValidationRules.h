#pragma once

#include "ui-helpers/Validatable.h"

namespace OlvaneUI {

// Length rules count user-perceived characters (an accented letter written with a
// combining mark, or a flag, is one).

// Passes a text of at least `length` characters, and no text only when `length` is
// 0 or less. Fails with `message`, else "Must be at least <length> characters".
ValidationRule minimumLength(int length, std::optional<QString> message = std::nullopt);

// Passes a text of at most `length` characters, and no text when `length` is 0 or
// more. Fails with `message`, else "Must be less than <length> characters".
ValidationRule maximumLength(int length, std::optional<QString> message = std::nullopt);

// The number of user-perceived characters of the text.
qsizetype characterCount(const QString& text);

} // namespace OlvaneUI

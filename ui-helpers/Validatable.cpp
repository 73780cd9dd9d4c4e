/*
 * Reduces a Validatable's rules to a single message.
 */
#include "ui-helpers/Validatable.h"

namespace OlvaneUI {

std::optional<QString> Validatable::validationMessage() const
{
    const std::optional<QString> value = validationValue();
    std::optional<QString> first;
    for (const ValidationRule& rule : validationRules()) {
        std::optional<QString> message = rule(value);
        // The loop keeps going after a failure so every rule runs; later messages are dropped.
        if (message && !first)
            first = std::move(message);
    }
    return first;
}

} // namespace OlvaneUI

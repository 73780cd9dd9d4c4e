#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace OlvaneUI {

// A check of an input's text: a failure message, or none when the text passes.
using ValidationRule = std::function<std::optional<QString>(const std::optional<QString>& text)>;

// An input whose text is checked against a list of rules.
class Validatable {
public:
    virtual ~Validatable() = default;

    // The text to check; none when the input holds no text.
    virtual std::optional<QString> validationValue() const = 0;
    virtual QList<ValidationRule> validationRules() const = 0;
    virtual void setValidationRules(QList<ValidationRule> rules) = 0;
    // Shows the input's current validation message (none: the input is valid).
    virtual void showValidationMessage(const std::optional<QString>& message) = 0;

    // The message of the first rule that fails for the current value. Every rule
    // runs, in list order.
    std::optional<QString> validationMessage() const;
};

} // namespace OlvaneUI

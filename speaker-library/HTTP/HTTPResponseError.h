#pragma once

#include "Errors/AttributedError.h"

// Thrown by the retry decorator in place of an answer 429 or 5xx once its retries
// are used up. Carries no status or body; always transient.
class HTTPResponseError : public AttributedError {
public:
    enum class Case { serverError, rateLimitingError };

    explicit HTTPResponseError(Case errorCase) : m_case(errorCase) {}

    Case errorCase() const { return m_case; }

    ErrorAttributes attributes() const override { return ErrorAttributes::transient(); }
    QString typeName() const override { return QStringLiteral("HTTPResponseError"); }
    QString description() const override
    {
        return m_case == Case::serverError ? QStringLiteral("HTTPResponseError.serverError")
                                           : QStringLiteral("HTTPResponseError.rateLimitingError");
    }

    friend bool operator==(const HTTPResponseError& a, const HTTPResponseError& b)
    {
        return a.m_case == b.m_case;
    }

private:
    Case m_case;
};

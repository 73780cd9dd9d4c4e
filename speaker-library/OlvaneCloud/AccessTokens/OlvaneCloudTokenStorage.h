#pragma once

// Where an account of the older kind keeps its cloud token set. Implementations are
// shared by reference and safe to call from any thread.

#include "OlvaneCloud/Types/Tokens.h"

#include <optional>

class OlvaneCloudTokenStorage {
public:
    virtual ~OlvaneCloudTokenStorage() = default;

    // The stored set, or none.
    virtual std::optional<OlvaneCloud::Types::Tokens> tokens() const = 0;
    // Replaces the stored set; none removes it.
    virtual void setTokens(const std::optional<OlvaneCloud::Types::Tokens>& tokens) = 0;
};

#pragma once

#include <QHash>
#include <QString>

namespace Storage::SourceInstanceTypes {

// Whether a streaming source is signed in, and as whom.
struct Auth {
    bool isAuthenticated = false;
    QString username;

    friend bool operator==(const Auth&, const Auth&) = default;
    friend size_t qHash(const Auth& auth, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, auth.isAuthenticated, auth.username);
    }
};

} // namespace Storage::SourceInstanceTypes

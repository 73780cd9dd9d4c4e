#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

class UserSession;

// Turns a stored account of an older kind into an account of the current kind, with
// a user session of its own. One kind of migration per older kind of account;
// UserSession::migrationForSession() hands out the one a stored account needs.
class UserSessionMigration {
public:
    virtual ~UserSessionMigration() = default;

    // The user session of the migrated account. Main thread.
    virtual QCoro::Task<std::shared_ptr<UserSession>> perform() = 0;
};

#pragma once

#include "Core/Error.h"
#include "OlvaneCloud/Types/Session.h"
#include "Session/User/UserSessionDelegate.h"
#include "Session/User/UserSessionEnvironment.h"
#include "Session/User/UserSessionIdentifier.h"
#include "Shared/Accounts/AccountEndpoints.h"
#include "Shared/Windows/WindowRestoration.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class AccountWindowController;
class QWidget;
class UserSession;

// One signed-in account of the application: it owns the account's user session and
// the controllers of its windows, hears from the session when the account has signed
// out, and restores its windows at launch (its restoration class is "Account").
// Accounts are shared (std::shared_ptr) and equal only to themselves. Main thread only.
class Account : public UserSessionDelegate, public std::enable_shared_from_this<Account> {
public:
    using Identifier = UserSessionIdentifier;

    class RestorationError : public Core::Error {
    public:
        enum class Case { invalidIdentifier, accountMissing, internalInconsistency };
        explicit RestorationError(Case errorCase) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        // The case's position, as the window system's error code.
        int code() const { return int(m_case); }
        QString typeName() const override { return QStringLiteral("RestorationError"); }
        QString description() const override;
        friend bool operator==(const RestorationError& a, const RestorationError& b) { return a.m_case == b.m_case; }

    private:
        Case m_case;
    };

    static const QString restorationClassName;

    // A new account from a sign-in's session: makes its user session (which writes the
    // account's folder), in the environment when one is given. Throws what the user
    // session's making throws.
    static std::shared_ptr<Account> create(const OlvaneCloud::Types::Session& session,
                                           std::optional<UserSessionEnvironment> environment,
                                           const AccountEndpoints& endpoints);
    // An account stored by an earlier run, from its folder and keychain item. Throws
    // what the user session's restoring throws.
    static std::shared_ptr<Account> restore(const Identifier& identifier,
                                            std::optional<UserSessionEnvironment> environment,
                                            const AccountEndpoints& endpoints);
    // An account over a user session made elsewhere.
    static std::shared_ptr<Account> make(std::shared_ptr<UserSession> userSession);

    ~Account() override;
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    const Identifier& identifier() const { return m_identifier; }
    const std::shared_ptr<UserSession>& userSession() const { return m_userSession; }

    // The controllers of the account's windows, in the order they were made. Each
    // stays until removeWindowController() lets it go or the account signs out.
    const QList<std::shared_ptr<AccountWindowController>>& windowControllers() const { return m_windowControllers; }
    void appendWindowController(std::shared_ptr<AccountWindowController> controller);

    // A further window of the account, centred and shown (a new account's first).
    void openWindow();
    // Makes sure the account has a window and shows one unless one is visible.
    void showWindows();
    // Gives the account its first window, centred and in the Window menu, when it has none.
    void ensureWindowController();
    // Whether the controller's window may close: never the last one (it stays listed);
    // any other leaves the list.
    bool removeWindowController(const AccountWindowController& controller);

    // The user's sign-out: closes every window of the account, signs its user session
    // out (the account then leaves the shared list) and lets the window controllers go,
    // so nothing keeps the signed-out account and its session alive.
    void signOut();

    // Lets the window controllers go without closing their windows, so that the
    // windows stay saved for the next launch (the application quits).
    void releaseWindowControllers() { m_windowControllers.clear(); }

    // UserSessionDelegate: the account leaves the shared list. Its windows are not
    // touched here: a session that signed itself out leaves them open.
    void userSessionDidSignOut(UserSession& session) override;

    // The restoration class: a window of the account named in the identifier
    // ("<account>/<window>"), or the failure, reported at once.
    static void restoreWindowWithIdentifier(const QString& identifier, const WindowRestoration::Completion& completion);
    // The work behind it; throws RestorationError.
    static QWidget* restoreWindow(const QString& identifier);

private:
    explicit Account(std::shared_ptr<UserSession> userSession);

    Identifier m_identifier;
    std::shared_ptr<UserSession> m_userSession;
    QList<std::shared_ptr<AccountWindowController>> m_windowControllers;
};

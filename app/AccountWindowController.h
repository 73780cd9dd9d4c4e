#pragma once

#include "AccountRootViewController.h"
#include "Core/Subscription.h"
#include "Toolbar/ToolbarDelegate.h"

#include <QHash>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class Account;
class AccountWindowController;
class Toolbar;
class ToolbarItem;
class ToolbarTitleView;

// An account window: asks its controller before a close the user started.
class AccountWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AccountWindow(AccountWindowController* controller);
    AccountWindowController* controller() const { return m_controller; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class AccountWindowController;
    QPointer<AccountWindowController> m_controller;
};

// The controller of one window of an account (an account may have several): builds
// the window around the registered root view controller, titles it with the
// account's phone number and environment, fills its toolbar from the root view
// controller when that provides items, hides (rather than closes) the account's last
// window, and opens further windows for the account. Refers to its account weakly.
//
// Owned by the account through std::shared_ptr, made with make(); it and its window
// are deleted on a later turn of the event loop, so a controller may let itself go
// from one of its window's handlers. Main thread only.
class AccountWindowController : public QObject, public ToolbarDelegate {
    Q_OBJECT
public:
    static std::shared_ptr<AccountWindowController> make(const std::shared_ptr<Account>& account);
    ~AccountWindowController() override;

    // The root type of every new account window (DefaultAccountRootViewController
    // until the application registers its own).
    template <typename Root>
    static void setRootViewControllerType()
    {
        setRootViewControllerFactory([](const std::shared_ptr<Account>& account) { return new Root(account); });
    }
    static void setRootViewControllerFactory(AccountRootViewController::Factory factory);
    static AccountRootViewController::Factory rootViewControllerFactory();

    std::shared_ptr<Account> account() const { return m_account.lock(); }
    AccountWindow* window() const { return m_window; }
    AccountRootViewController* rootViewController() const;
    Toolbar* toolbar() const { return m_toolbar; }
    ToolbarTitleView* toolbarTitleView() const { return m_toolbarTitleView; }
    const QStringList& defaultToolbarItemIdentifiers() const { return m_defaultToolbarItemIdentifiers; }

    // "<account identifier>/<UUID>", fresh for every controller; restoration puts back
    // the one a window had in an earlier run.
    const QString& windowIdentifier() const { return m_windowIdentifier; }
    void setWindowIdentifier(const QString& identifier);

    void showWindow();
    void centerWindow();
    // Closes the window without asking windowShouldClose().
    void close();
    // Asked before a close the user started: yes unless this is the account's last
    // window, which is taken off the screen (and kept in the Window menu) instead.
    bool windowShouldClose();
    // Another window of the account, cascaded from this one.
    void newAccountWindow();

    // ToolbarDelegate
    QStringList toolbarAllowedItemIdentifiers(Toolbar& toolbar) override;
    QStringList toolbarDefaultItemIdentifiers(Toolbar& toolbar) override;
    ToolbarItem* toolbarItem(Toolbar& toolbar, const QString& identifier, bool willBeInserted) override;

private:
    explicit AccountWindowController(const std::shared_ptr<Account>& account);
    // Brings the toolbar's items in line with defaultToolbarItemIdentifiers.
    void updateToolbarItems();
    // The window has closed for good.
    void windowDidClose();

    friend class AccountWindow;

    std::weak_ptr<Account> m_account;
    AccountWindow* m_window = nullptr;
    Toolbar* m_toolbar = nullptr;
    ToolbarTitleView* m_toolbarTitleView = nullptr;
    QHash<QString, ToolbarItem*> m_toolbarItems;
    QStringList m_defaultToolbarItemIdentifiers;
    QString m_windowIdentifier;
    bool m_isClosing = false;
    Core::Subscription m_defaultToolbarItemsSubscription;
    Core::Subscription m_windowTitleSubscription;
};

/*
 * Builds the toolbar's account button and keeps its menu in step with the account's user
 * information. The button is a fixed-size, icon-only tool button whose menu opens on press. The
 * constructor subscribes to the storage's user-info stream, normalises and de-duplicates it, and
 * turns each value into a display name. Each name rebuilds the menu with a disabled name line and
 * a Sign Out entry wired to the account.
 */
#include "AccountTitleView.h"

#include "AccountDisplay.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "Storage/AccountStorage.h"
#include "SymbolImages.h"
#include "ui-helpers/PlainMenuText.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

AccountTitleView::AccountTitleView(std::shared_ptr<Account> account, QWidget* parent)
    : QWidget(parent), m_account(std::move(account)), m_accountPopupButton(new QToolButton(this)),
      m_accountActionsMenu(new QMenu(this))
{
    m_accountPopupButton->setObjectName(QStringLiteral("accountPopupButton"));
    m_accountPopupButton->setAccessibleName(QStringLiteral("Account"));
    // The image is the closed button's face, as the first item of a pull-down.
    m_accountPopupButton->setIcon(SymbolImages::personCropCircle());
    m_accountPopupButton->setIconSize(QSize(24, 24));
    m_accountPopupButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_accountPopupButton->setPopupMode(QToolButton::InstantPopup);
    m_accountPopupButton->setMenu(m_accountActionsMenu);
    m_accountPopupButton->setFixedSize(49, 38);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_accountPopupButton, 0, Qt::AlignVCenter);

    // The sink can outlive the widget, so it holds a guarded pointer and does nothing once the
    // view has been deleted.
    const QPointer<AccountTitleView> view(this);
    m_accountSubscription = m_account->userSession()
                                ->accountStorage()
                                ->userInfoPublisher()
                                .map(knownUserInfo)
                                .removeDuplicates()
                                .map([](const std::optional<OlvaneCloud::Types::UserInfo>& userInfo) {
                                    return accountDisplayName(userInfo);
                                })
                                .sink([view](const QString& name) {
                                    if (view)
                                        view->rebuildMenu(name);
                                });
}

void AccountTitleView::rebuildMenu(const QString& displayName)
{
    // Clearing first drops the previous actions together with their connections, so repeated
    // rebuilds never stack a second Sign Out.
    m_accountActionsMenu->clear();
    QAction* name = m_accountActionsMenu->addAction(OlvaneUI::plainMenuText(displayName));
    // Disabled so the name reads as a label and cannot be triggered.
    name->setEnabled(false);
    QAction* signOut = m_accountActionsMenu->addAction(QStringLiteral("Sign Out"));
    connect(signOut, &QAction::triggered, this, &AccountTitleView::signOut);
}

void AccountTitleView::signOut()
{
    m_account->signOut();
}

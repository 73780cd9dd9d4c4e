/*
 * Two stacked plain-text labels show an account. setAccount() fills them at once from the session,
 * then subscribes to the account storage's user info, so the title changes to the formatted phone
 * number once it arrives. Replacing the account cancels the previous subscription first.
 */
#include "ToolbarTitleView.h"

#include "AccountDisplay.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "Storage/AccountStorage.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

ToolbarTitleView::ToolbarTitleView(QWidget* parent)
    : QWidget(parent), m_accountTitle(new QLabel(this)), m_accountSubtitle(new QLabel(this))
{
    m_accountTitle->setObjectName(QStringLiteral("accountTitle"));
    // Plain text shows any markup characters in the values literally.
    m_accountTitle->setTextFormat(Qt::PlainText);
    m_accountSubtitle->setTextFormat(Qt::PlainText);
    QFont bold = m_accountTitle->font();
    bold.setBold(true);
    m_accountTitle->setFont(bold);
    m_accountSubtitle->setObjectName(QStringLiteral("accountSubtitle"));
    QFont small = m_accountSubtitle->font();
    // Example: 13 points becomes 11.05.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_accountSubtitle->setFont(small);
    m_accountSubtitle->setForegroundRole(QPalette::PlaceholderText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_accountTitle);
    layout->addWidget(m_accountSubtitle);
}

void ToolbarTitleView::setAccount(std::shared_ptr<Account> account)
{
    m_account = std::move(account);
    const auto& session = m_account ? m_account->userSession() : nullptr;
    // The title shows the raw identifier until user info arrives.
    m_accountTitle->setText(session ? session->olvaneID().rawValue : QString());
    m_accountSubtitle->setText(session ? environmentTitle(session->environment()) : QString());
    // Cancelled before the early return, so an old account's updates stop even when the new one
    // has no session.
    m_phoneNumberSubscription.cancel();
    if (!session)
        return;
    const QPointer<QLabel> title(m_accountTitle);
    m_phoneNumberSubscription = session->accountStorage()->userInfoPublisher().map(knownUserInfo).removeDuplicates().sink(
        [title](const std::optional<OlvaneCloud::Types::UserInfo>& userInfo) {
            // The callback may run on any later publication; the guarded label is checked before
            // each write.
            if (title)
                title->setText(userInfo ? formatPhoneNumber(userInfo->phoneNumber.rawValue) : QString());
        });
}

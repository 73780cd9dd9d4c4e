/*
 * Builds one account row: a phone-number label, a smaller environment label and a "Remove…"
 * button. setAccount() stores the account and calls configure(). configure() fills in the
 * environment at once and subscribes to the account storage's user information to show the phone
 * number. The button's signOut() asks in a window-modal alert and signs the account out on
 * "Remove".
 */
#include "Shared/Preferences/AccountTableCellView.h"

#include "AccountDisplay.h"
#include "Core/PublisherOperators.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "Storage/AccountStorage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

AccountTableCellView::AccountTableCellView(QWidget* parent)
    : QWidget(parent), m_textField(new QLabel(this)), m_environmentLabel(new QLabel(this)),
      m_removeButton(new QPushButton(QStringLiteral("Remove…"), this))
{
    m_textField->setObjectName(QStringLiteral("phoneNumberLabel"));
    m_environmentLabel->setObjectName(QStringLiteral("environmentLabel"));
    m_textField->setTextFormat(Qt::PlainText);
    m_environmentLabel->setTextFormat(Qt::PlainText);
    m_removeButton->setObjectName(QStringLiteral("removeButton"));
    QFont small = m_environmentLabel->font();
    // The environment line is drawn at 85 percent of the label font's size; for example, 13 pt
    // becomes 11.05 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_environmentLabel->setFont(small);
    m_environmentLabel->setForegroundRole(QPalette::PlaceholderText);

    auto* labels = new QVBoxLayout;
    labels->setSpacing(0);
    labels->addWidget(m_textField);
    labels->addWidget(m_environmentLabel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addLayout(labels, 1);
    layout->addWidget(m_removeButton, 0, Qt::AlignVCenter);
    connect(m_removeButton, &QPushButton::clicked, this, &AccountTableCellView::signOut);

    configure();
}

AccountTableCellView::~AccountTableCellView() = default;

void AccountTableCellView::setAccount(std::shared_ptr<Account> account)
{
    m_account = std::move(account);
    configure();
}

void AccountTableCellView::configure()
{
    m_environmentLabel->setText(m_account ? environmentTitle(m_account->userSession()->environment()) : QString());
    // The previous account's subscription is cancelled first, so its late updates cannot overwrite
    // the new account's number. With no account, nothing is subscribed.
    m_phoneNumberSubscription.cancel();
    if (!m_account)
        return;
    // Guarded so that a value arriving after the label is destroyed is dropped.
    const QPointer<QLabel> field(m_textField);
    m_phoneNumberSubscription = m_account->userSession()
                                    ->accountStorage()
                                    ->userInfoPublisher()
                                    .map(knownUserInfo)
                                    .map([](const std::optional<OlvaneCloud::Types::UserInfo>& userInfo) {
                                        return userInfo ? formatPhoneNumber(userInfo->phoneNumber.rawValue)
                                                        : QString();
                                    })
                                    .receiveOnMain()
                                    .sink([field](const QString& phoneNumber) {
                                        if (field)
                                            field->setText(phoneNumber);
                                    });
}

void AccountTableCellView::signOut()
{
    QWidget* rowWindow = window();
    if (rowWindow == this || !m_account)
        return;
    auto* alert = new QMessageBox(rowWindow);
    alert->setObjectName(QStringLiteral("removeAccountAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QStringLiteral("Are you sure you want to remove this account?"));
    QPushButton* remove = alert->addButton(QStringLiteral("Remove"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // The alert is window-modal and shown with open(), so signOut() returns at once and the answer
    // arrives through finished. WA_DeleteOnClose frees the alert once it closes.
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // The account, not the row: the row goes with the account it removes.
    connect(alert, &QMessageBox::finished, alert, [alert, remove, account = m_account] {
        // Only the "Remove" button signs out; "Cancel" or any other way of closing the alert does
        // nothing.
        if (alert->clickedButton() == remove)
            account->signOut();
    });
    alert->open();
}

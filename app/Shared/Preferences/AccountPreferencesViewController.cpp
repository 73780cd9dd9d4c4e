/*
 * Builds the Accounts preference pane: a table of account rows and an "Add Account…" button. The
 * rows come from a TableDataSource fed with the pane's copy of AccountManager::shared()'s list,
 * which a subscription refreshes on each publication. Adding runs the sign-in sheet, creates an
 * Account from its result, appends it to the shared manager and opens its window.
 */
#include "Shared/Preferences/AccountPreferencesViewController.h"

#include "Core/Constants.h"
#include "Core/Error.h"
#include "Shared/Accounts/Account.h"
#include "Shared/Accounts/AccountManager.h"
#include "Shared/Preferences/AccountTableCellView.h"
#include "SignInWindow/SignInViewController.h"
#include "SymbolImages.h"
#include "ValueTypes/TextForm.h"
#include "logging/LoggingManager.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QStringLiteral(".AccountPreferencesViewController"));
    return instance;
}

// The sign-in's result as a log line shows it: the session redacted, never its token.
QString describe(const AuthUI::SignInViewController::Result& result)
{
    // A failed result is logged only by its error's description.
    if (!result.isSuccess())
        return QStringLiteral("failure(%1)").arg(Core::describe(result.error()));
    const auto& signIn = result.value();
    return QStringLiteral("success(%1)")
        .arg(TextForm::Record("SignIn")
                 .field("session", signIn.session.redacted())
                 .field("environment", rawValue(signIn.environment))
                 .text());
}

QString describe(const Account& account)
{
    return TextForm::Record("Account").field("identifier", account.identifier().rawValue()).text();
}

} // namespace

AccountPreferencesViewController::AccountPreferencesViewController(QWidget* parent)
    : PreferencePaneViewController(parent), m_tableView(new QTableWidget(this)),
      m_addButton(new QPushButton(QStringLiteral("Add Account…"), this))
{
    setWindowTitle(QStringLiteral("Accounts"));
    resize(520, 300);

    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_addButton->setObjectName(QStringLiteral("addButton"));
    connect(m_addButton, &QPushButton::clicked, this, &AccountPreferencesViewController::addAccount);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_addButton);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tableView, 1);
    layout->addLayout(buttons);

    m_dataSource = std::make_unique<TableDataSource<std::shared_ptr<Account>>>(
        m_tableView, [](QTableWidget&, const std::shared_ptr<Account>& account, QWidget* reusableView) -> QWidget* {
            // Reuses the row the table hands back when it is an AccountTableCellView; anything
            // else is replaced by a new row.
            auto* row = qobject_cast<AccountTableCellView*>(reusableView);
            if (!row)
                row = new AccountTableCellView;
            row->setAccount(account);
            return row;
        });

    // The sink's closure holds a guarded pointer, so a publication after the pane is destroyed
    // does nothing.
    const QPointer<AccountPreferencesViewController> pane(this);
    // The publisher sends the current list at once and then each change. Each copy replaces
    // m_accounts before the table is rebuilt from it.
    m_accountsSubscription = AccountManager::shared().accountsPublisher().sink(
        [pane](const AccountManager::Accounts& accounts) {
            if (!pane)
                return;
            pane->m_accounts = accounts;
            pane->refreshTable();
        });
}

AccountPreferencesViewController::~AccountPreferencesViewController() = default;

QIcon AccountPreferencesViewController::toolbarImage() const
{
    return SymbolImages::personCropCircle();
}

void AccountPreferencesViewController::refreshTable()
{
    m_dataSource->apply(m_accounts);
}

void AccountPreferencesViewController::addAccount()
{
    QWidget* paneWindow = window();
    // A pane with no enclosing window is its own window(), and then there is nothing to attach the
    // sheet to.
    if (paneWindow == this)
        return;
    // The sheet's window belongs to the pane's window and goes when it has ended.
    auto* signIn = new AuthUI::SignInViewController(AuthUI::AuthOptions{UserSessionEnvironment::production, false},
                                                    AccountManager::shared().endpoints().signInTransport());
    // Guarded so that the handler deletes the sheet only while it still exists. deleteLater defers
    // the deletion past the handler's own call.
    const QPointer<AuthUI::SignInViewController> sheet(signIn);
    signIn->beginSheet(paneWindow, [sheet](AuthUI::SignInViewController::Result result) {
        if (sheet)
            sheet->deleteLater();
        NLOG_DEBUG(logger(), QStringLiteral("Result: ") + describe(result));
        std::shared_ptr<Account> account;
        // Any exception from taking the result's value or from creating the account is logged and
        // ends the handler, so nothing is appended.
        try {
            const auto& signedIn = result.value();
            account = Account::create(signedIn.session, signedIn.environment, AccountManager::shared().endpoints());
        } catch (const std::exception& error) {
            NLOG_ERROR(logger(), Core::describe(error));
            return;
        }
        // Appending publishes the new list, which refreshes this pane's table through its
        // subscription, and saves the identifiers.
        AccountManager::shared().append(account);
        NLOG_DEBUG(logger(), QStringLiteral("Account: ") + describe(*account));
        // The window is opened only after the account is in the shared list.
        account->openWindow();
    });
}

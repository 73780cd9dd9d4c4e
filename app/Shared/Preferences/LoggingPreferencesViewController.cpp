/*
 * Builds the Logging preference pane over a LogLevelManager: a pop-up for the fallback level, a
 * table with one row per known prefix, and a reset button. reloadLogLevels() re-reads the prefixes
 * and explicit levels and applies them to the data source, whose factory rowView() builds or
 * reuses each row. Every pop-up item carries its value as QVariant data: an int in the default
 * pop-up, a LogLevelPair in the rows. The actions read these values back through
 * representedLevel() and representedPair(), write to the manager and then reload.
 */
#include "Shared/Preferences/LoggingPreferencesViewController.h"

#include "Core/PrivateSettings.h"
#include "Shared/Preferences/LoggingPreferenceTableCellView.h"
#include "Shared/Preferences/PopUpButton.h"
#include "SymbolImages.h"
#include "logging/LogLevelManager.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// "Trace" ... "Critical".
QString levelTitle(Logging::Level level)
{
    QString name = Logging::levelName(level);
    // Upper-cases only the first character and leaves the rest of the level's name as it is.
    name[0] = name[0].toUpper();
    return name;
}

std::optional<Logging::Level> representedLevel(const QVariant& value)
{
    // Only an int that is an index into Logging::allLevels counts. Any other type, or an index
    // below 0 or at or past the list's size, gives none.
    if (value.typeId() != QMetaType::Int)
        return std::nullopt;
    const int raw = value.toInt();
    if (raw < 0 || raw >= int(Logging::allLevels.size()))
        return std::nullopt;
    return Logging::allLevels[std::size_t(raw)];
}

std::optional<LoggingPreferencesViewController::LogLevelPair> representedPair(const QVariant& value)
{
    // Only data of exactly the LogLevelPair type counts; the separator's empty data gives none.
    if (value.metaType() != QMetaType::fromType<LoggingPreferencesViewController::LogLevelPair>())
        return std::nullopt;
    return value.value<LoggingPreferencesViewController::LogLevelPair>();
}

// Whether the pop-up already holds the items of this prefix.
bool holdsItemsOf(const QComboBox& popUp, const QString& prefix)
{
    // A row's pop-up holds "Default", a separator and one item per level, so with N levels it has
    // N + 2 items.
    if (popUp.count() != int(Logging::allLevels.size()) + 2)
        return false;
    const auto pair = representedPair(popUp.itemData(0));
    return pair && pair->prefix == prefix;
}

} // namespace

// A null manager means the shared one. The pane keeps a reference, so a manager passed in must
// outlive the pane.
LoggingPreferencesViewController::LoggingPreferencesViewController(LogLevelManager* logLevelManager, QWidget* parent)
    : PreferencePaneViewController(parent),
      m_logLevelManager(logLevelManager ? *logLevelManager : LogLevelManager::shared()),
      m_tableView(new QTableWidget(this)), m_loggingLevelPopUpButton(new QComboBox(this)),
      m_resetButton(new QPushButton(QStringLiteral("Reset Logging Levels"), this))
{
    setWindowTitle(QStringLiteral("Logging"));
    resize(520, 420);

    m_loggingLevelPopUpButton->setObjectName(QStringLiteral("loggingLevelPopUpButton"));
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_resetButton->setObjectName(QStringLiteral("resetButton"));

    auto* defaultRow = new QHBoxLayout;
    auto* defaultLevelLabel = new QLabel(QStringLiteral("Default level:"), this);
    defaultLevelLabel->setTextFormat(Qt::PlainText);
    defaultRow->addWidget(defaultLevelLabel);
    defaultRow->addWidget(m_loggingLevelPopUpButton);
    defaultRow->addStretch(1);
    auto* resetRow = new QHBoxLayout;
    resetRow->addStretch(1);
    resetRow->addWidget(m_resetButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(defaultRow);
    layout->addWidget(m_tableView, 1);
    layout->addLayout(resetRow);

    const QPointer<LoggingPreferencesViewController> pane(this);
    m_dataSource = std::make_unique<TableDataSource<QString>>(
        m_tableView, [pane](QTableWidget&, const QString& prefix, QWidget* reusableView) -> QWidget* {
            // If the pane is gone, the factory hands the table a bare widget instead of a row.
            return pane ? pane->rowView(prefix, reusableView) : new QWidget;
        });

    m_loggingLevelPopUpButton->clear();
    for (const Logging::Level level : Logging::allLevels)
        m_loggingLevelPopUpButton->addItem(levelTitle(level), QVariant::fromValue(int(level)));
    // No item is selected until showEvent() finds the fallback level.
    m_loggingLevelPopUpButton->setCurrentIndex(-1);
    connect(m_loggingLevelPopUpButton, &QComboBox::activated, this,
            &LoggingPreferencesViewController::updateDefaultLoggingLevel);
    connect(m_resetButton, &QPushButton::clicked, this, &LoggingPreferencesViewController::resetLoggingLevels);

    reloadLogLevels();
}

LoggingPreferencesViewController::~LoggingPreferencesViewController() = default;

QIcon LoggingPreferencesViewController::toolbarImage() const
{
    return SymbolImages::terminalFill();
}

void LoggingPreferencesViewController::showEvent(QShowEvent* event)
{
    PreferencePaneViewController::showEvent(event);
    // Items are matched by level name, not by value. When no name matches, the pop-up shows no
    // selection.
    const QString fallback = Logging::levelName(m_logLevelManager.fallbackLogLevel());
    int selected = -1;
    for (int index = 0; index < m_loggingLevelPopUpButton->count(); ++index) {
        const auto level = representedLevel(m_loggingLevelPopUpButton->itemData(index));
        if (level && Logging::levelName(*level) == fallback) {
            selected = index;
            break;
        }
    }
    m_loggingLevelPopUpButton->setCurrentIndex(selected);
    // The store is re-read on each show so that the rows match it as it is then.
    reloadLogLevels();
}

void LoggingPreferencesViewController::reloadLogLevels()
{
    m_prefixes = m_logLevelManager.knownPrefixes();
    m_logLevels = m_logLevelManager.specifiedPrefixes();
    m_dataSource->apply(m_prefixes);
}

QWidget* LoggingPreferencesViewController::rowView(const QString& prefix, QWidget* reusableView)
{
    auto* row = qobject_cast<LoggingPreferenceTableCellView*>(reusableView);
    if (!row) {
        row = new LoggingPreferenceTableCellView;
        PopUpButton* popUp = row->popUpButton();
        // Connected only when the row is made. A reused row keeps its single connection, so one
        // selection triggers one update.
        connect(popUp, &QComboBox::activated, this, [this, popUp] { updateLoggingLevel(popUp); });
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(13);
    row->textField()->setFont(font);
    row->textField()->setText(prefix);

    PopUpButton* popUp = row->popUpButton();
    // Kept while the row shows the same prefix: a row's pop-up is reconfigured from
    // within its own selection, where its items must stay.
    if (!holdsItemsOf(*popUp, prefix)) {
        popUp->clear();
        popUp->addItem(QStringLiteral("Default"), QVariant::fromValue(LogLevelPair{prefix, std::nullopt}));
        popUp->insertSeparator(1);
        for (const Logging::Level level : Logging::allLevels)
            popUp->addItem(levelTitle(level), QVariant::fromValue(LogLevelPair{prefix, level}));
    }
    // A prefix with an explicit level selects the item with that level's name and turns off the
    // border-only-under-mouse mode. A prefix without one selects "Default" at index 0 and turns
    // that mode on.
    const auto specified = m_logLevels.constFind(prefix);
    if (specified != m_logLevels.cend()) {
        const QString name = Logging::levelName(*specified);
        for (int index = 0; index < popUp->count(); ++index) {
            const auto pair = representedPair(popUp->itemData(index));
            if (pair && pair->logLevel && Logging::levelName(*pair->logLevel) == name) {
                popUp->setCurrentIndex(index);
                break;
            }
        }
        popUp->setShowsBorderOnlyWhileMouseIsInside(false);
    } else {
        popUp->setCurrentIndex(0);
        popUp->setShowsBorderOnlyWhileMouseIsInside(true);
    }
    return row;
}

void LoggingPreferencesViewController::updateDefaultLoggingLevel()
{
    const auto level = representedLevel(m_loggingLevelPopUpButton->currentData());
    if (!level)
        return;
    m_logLevelManager.setFallbackLogLevel(*level);
    // The fallback is applied to the manager first, then written as the level's name under
    // "defaultLogLevel".
    Core::PrivateSettings().setValue(QStringLiteral("defaultLogLevel"), Logging::levelName(*level));
}

void LoggingPreferencesViewController::resetLoggingLevels()
{
    // Clears the explicit level of every known prefix one by one, then rebuilds the table once.
    for (const QString& prefix : m_logLevelManager.knownPrefixes())
        m_logLevelManager.setLogLevel(std::nullopt, prefix);
    reloadLogLevels();
}

void LoggingPreferencesViewController::updateLoggingLevel(QComboBox* sender)
{
    if (!sender)
        return;
    const auto pair = representedPair(sender->currentData());
    if (!pair)
        return;
    // "Default" carries no level, so choosing it clears the prefix's explicit level. The reload
    // then rebuilds the rows, including this pop-up from inside its own activated signal, which is
    // why rowView() keeps its items.
    m_logLevelManager.setLogLevel(pair->logLevel, pair->prefix);
    reloadLogLevels();
}

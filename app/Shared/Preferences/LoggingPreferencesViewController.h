#pragma once

#include "Shared/Preferences/PreferencePaneViewController.h"
#include "Shared/Preferences/TableDataSource.h"
#include "logging/LogLevel.h"

#include <QMap>
#include <QMetaType>
#include <QStringList>

#include <memory>
#include <optional>

class LogLevelManager;
class QComboBox;
class QPushButton;

// The "Logging" pane: the default log level, which is also stored under
// "defaultLogLevel" for the next launch, and an explicit level (or "Default") per
// logger-label prefix that the level store knows, with a reset of all explicit
// levels. It only reads and writes the level store; loggers that exist keep their
// level. Re-reads the store when made, whenever it is about to show and after each of
// its own changes. Main thread only.
class LoggingPreferencesViewController : public PreferencePaneViewController {
    Q_OBJECT
public:
    // What every item of a row's level pop-up carries: the row's prefix and the item's
    // level (none for "Default").
    struct LogLevelPair {
        QString prefix;
        std::optional<Logging::Level> logLevel;
    };

    // The level store is the application's unless a test gives its own.
    explicit LoggingPreferencesViewController(LogLevelManager* logLevelManager = nullptr, QWidget* parent = nullptr);
    ~LoggingPreferencesViewController() override;

    QIcon toolbarImage() const override;

    QTableWidget* tableView() const { return m_tableView; }
    QComboBox* loggingLevelPopUpButton() const { return m_loggingLevelPopUpButton; }
    QPushButton* resetButton() const { return m_resetButton; }
    // The known prefixes as last read, ascending, and the explicit levels among them.
    const QStringList& prefixes() const { return m_prefixes; }
    const QMap<QString, Logging::Level>& logLevels() const { return m_logLevels; }

    // The actions of the default pop-up, the reset button and every row's pop-up;
    // each ignores a selection without the value it expects.
    void updateDefaultLoggingLevel();
    void resetLoggingLevels();
    void updateLoggingLevel(QComboBox* sender);
    void reloadLogLevels();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* rowView(const QString& prefix, QWidget* reusableView);

    LogLevelManager& m_logLevelManager;
    QTableWidget* m_tableView;
    QComboBox* m_loggingLevelPopUpButton;
    QPushButton* m_resetButton;
    std::unique_ptr<TableDataSource<QString>> m_dataSource;
    QStringList m_prefixes;
    QMap<QString, Logging::Level> m_logLevels;
};

Q_DECLARE_METATYPE(LoggingPreferencesViewController::LogLevelPair)

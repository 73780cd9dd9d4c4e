/*
 * Entry point of each test executable. It prepares Qt settings, standard paths and the application
 * object, installs the log capture unless the handlers are kept, adds the per-test settings and
 * secrets listeners, and runs every test.
 */
#include "LogCapture.h"
#include "SecretsGuard.h"
#include "TestSupport.h"
#include "WidgetApplication.h"
#include "XServer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Each test gets its own settings store: a fresh application name under a
// settings folder private to this run.
class IsolatedSettings : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& info) override
    {
        // The first arg fills %1 and %2, the second fills %3. Suite "P/Suite", test "Case/0" and
        // count 4 give "test-P_Suite-Case_0-4"; the counter keeps repeated runs of one test apart.
        QCoreApplication::setApplicationName(QStringLiteral("test-%1-%2-%3")
                                                 .arg(QString::fromUtf8(info.test_suite_name()),
                                                      QString::fromUtf8(info.name()))
                                                 .arg(++m_counter)
                                                 .replace(u'/', u'_'));
    }

private:
    int m_counter = 0;
};

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv)
{
    // The whole run aborts when an X server is requested but cannot be started.
    if (TestSupport::xServerRequested() && !TestSupport::startXServer())
        std::abort();
    if (TestSupport::widgetApplicationRequested())
        return std::make_unique<QApplication>(argc, argv);
    return std::make_unique<QCoreApplication>(argc, argv);
}

} // namespace

int main(int argc, char** argv)
{
    // Comes first so GoogleTest strips its own flags from argv before Qt parses it.
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Lives until main returns, so the settings of the whole run are removed with it.
    QTemporaryDir settingsRoot;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Set before the application exists; each test then changes only the application name.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsRoot.path());
    QStandardPaths::setTestModeEnabled(true);

    const auto app = makeApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.olvane"));
    QCoreApplication::setApplicationName(QStringLiteral("tests"));

    // Every logger reports to the capture, at level trace, so that the secrets guard
    // sees every line.
    if (!TestSupport::loggingHandlersKept())
        TestSupport::LogCapture::install();

    // Appended after GoogleTest's result printer, so the secrets guard's end-of-test check runs
    // before the printer reports the test.
    testing::UnitTest::GetInstance()->listeners().Append(new IsolatedSettings);
    testing::UnitTest::GetInstance()->listeners().Append(TestSupport::SecretsGuard::makeListener());
    return RUN_ALL_TESTS();
}

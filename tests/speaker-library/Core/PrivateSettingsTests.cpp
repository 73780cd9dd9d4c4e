// What the private settings do when the settings file's name leads somewhere other
// than a regular file, and that a missing file at the name or at a link's end is made
// 0600 under a narrow umask too.

#include "Core/PrivateSettings.h"

#include "PipeWatchdog.h"
#include "PrivateSettingsCheck.h"
#include "QtPrinters.h"
#include "ScopedSettingsFolder.h"
#include "ScopedUmask.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestSupport::ScopedUmask;

// Records the critical messages Qt prints, from any thread, while it lives.
class CriticalMessages {
public:
    CriticalMessages() : m_previous(qInstallMessageHandler(&record)) {}
    ~CriticalMessages()
    {
        qInstallMessageHandler(m_previous);
        const std::lock_guard lock(mutex());
        recorded().clear();
    }
    CriticalMessages(const CriticalMessages&) = delete;
    CriticalMessages& operator=(const CriticalMessages&) = delete;

    QStringList messages() const
    {
        const std::lock_guard lock(mutex());
        return recorded();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static QStringList& recorded()
    {
        static QStringList instance;
        return instance;
    }
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        const std::lock_guard lock(mutex());
        if (type == QtCriticalMsg)
            recorded().append(message);
    }

    QtMessageHandler m_previous;
};

// Every entry below the folder, links not followed, with its type, mode and target.
QStringList snapshot(const QString& folder)
{
    QStringList entries;
    QDirIterator iterator(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        const QString path = iterator.next();
        struct stat status {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        entries.append(QStringLiteral("%1 %2 %3 %4")
                           .arg(QDir(folder).relativeFilePath(path))
                           .arg(status.st_mode, 0, 8)
                           .arg(S_ISREG(status.st_mode) ? qint64(status.st_size) : 0)
                           .arg(QFileInfo(path).symLinkTarget()));
    }
    entries.sort();
    return entries;
}

void link(const QString& target, const QString& at)
{
    EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << qPrintable(at);
}

// `count` links in a row, the first at `file`, the last to "end" in the folder
// "chain" beside the settings' folder; answers the end.
QString makeChain(const QDir& root, const QString& file, int count)
{
    const QString chain = root.filePath(QStringLiteral("chain"));
    EXPECT_TRUE(QDir().mkpath(chain));
    QString at = file;
    for (int index = 1; index < count; ++index) {
        const QString next = chain + QStringLiteral("/link-%1").arg(index);
        link(next, at);
        at = next;
    }
    link(chain + QStringLiteral("/end"), at);
    return chain + QStringLiteral("/end");
}

// A settings folder of the test's own, with the application's folder made.
struct SettingsPlace {
    SettingsPlace()
    {
        EXPECT_TRUE(QDir().mkpath(folder + QStringLiteral("/com.olvane")));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        ::chmod(QFile::encodeName(folder + QStringLiteral("/com.olvane")).constData(), 0700);
    }

    TestSupport::TempDir temporary;
    QDir root{temporary.path()};
    QString folder = root.filePath(QStringLiteral("config"));
    TestSupport::ScopedSettingsFolder settings{folder};
    QString file = QSettings().fileName();
    // Every QSettings() reads it too.
    QString organizationFile = folder + QStringLiteral("/com.olvane.ini");
};

// Each case a file of its own, so that none finds what an earlier one saved for its
// run.
void nameApplication(int run)
{
    QCoreApplication::setApplicationName(QStringLiteral("private-settings-%1").arg(run));
}

const mode_t umasks[] = {022, 0, 0277};

// Where the name leads to no regular file, nothing there or behind it changes and
// nothing blocks: the error is reported, and the run keeps its settings elsewhere, in
// a file of the owner's alone.
TEST(PrivateSettingsTest, ANameThatLeadsToNoFileIsLeftAloneAndTheRunKeepsItsSettings)
{
    // Whose file the row arranges.
    enum class Files { application, organization, both };
    struct Case {
        const char* name;
        // Arranges the name; answers the pipe the save could block on, if any.
        std::function<QString(const QDir& root, const QString& file)> arrange;
        const char* reported;
        Files files = Files::application;
    };
    const auto pipe = [](const QDir&, const QString& file) {
        EXPECT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        return file;
    };
    const auto linkToAPipe = [](const QDir& root, const QString& file) {
        const QString pipe = root.filePath(QStringLiteral("pipe"));
        EXPECT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
        link(pipe, file);
        return pipe;
    };
    const auto folder = [](const QDir&, const QString& file) {
        EXPECT_TRUE(QDir().mkdir(file));
        return QString();
    };
    const Case cases[] = {
        {"a loop",
         [](const QDir&, const QString& file) {
             link(QStringLiteral("loop"), file);
             link(QFileInfo(file).fileName(), QFileInfo(file).absolutePath() + QStringLiteral("/loop"));
             return QString();
         },
         "loop"},
        {"41 links",
         [](const QDir& root, const QString& file) {
             makeChain(root, file, 41);
             return QString();
         },
         "more than 40"},
        {"a pipe", pipe, "a pipe"},
        {"a link to a pipe", linkToAPipe, "a pipe"},
        {"a folder", folder, "a folder"},
        {"a pipe at the organization's file", pipe, "a pipe", Files::organization},
        {"a link to a pipe at the organization's file", linkToAPipe, "a pipe", Files::organization},
        {"a folder at the organization's file", folder, "a folder", Files::organization},
        {"41 links at the organization's file",
         [](const QDir& root, const QString& file) {
             makeChain(root, file, 41);
             return QString();
         },
         "more than 40", Files::organization},
        {"pipes at both files", pipe, "a pipe", Files::both},
    };
    int run = 0;
    for (const mode_t mask : umasks) {
        for (const Case& test : cases) {
            SCOPED_TRACE(testing::Message() << test.name << ", umask 0" << std::oct << mask);
            nameApplication(++run);
            const SettingsPlace place;
            QStringList arranged;
            if (test.files != Files::organization)
                arranged.append(place.file);
            if (test.files != Files::application)
                arranged.append(place.organizationFile);
            QStringList pipes;
            for (const QString& file : arranged)
                pipes.append(test.arrange(place.root, file));
            pipes.removeAll(QString());
            // For the whole case: every read after a slip would block as well.
            std::vector<std::unique_ptr<TestSupport::PipeWatchdog>> watchdogs;
            for (const QString& pipe : pipes)
                watchdogs.push_back(std::make_unique<TestSupport::PipeWatchdog>(pipe));
            const ScopedUmask umask(mask);
            const QStringList before = snapshot(place.root.path());
            const CriticalMessages critical;
            {
                Core::PrivateSettings settings;
                settings.setValue(QStringLiteral("kept"), QStringLiteral("for this run"));
                settings.sync();
                EXPECT_EQ(settings.status(), QSettings::NoError);
                EXPECT_EQ(QSettings().value(QStringLiteral("kept")).toString(), QStringLiteral("for this run"));
            }
            EXPECT_EQ(snapshot(place.root.path()), before);

            const QStringList messages = critical.messages();
            EXPECT_EQ(messages.size(), 1) << qPrintable(messages.join(u'\n'));
            const QString reported = messages.value(0);
            for (const QString& file : {place.file, place.organizationFile}) {
                EXPECT_EQ(reported.contains(QStringLiteral("\"%1\"").arg(file)), arranged.contains(file))
                    << qPrintable(reported);
            }
            EXPECT_EQ(reported.count(QLatin1String(test.reported)), arranged.size()) << qPrintable(reported);

            const QString used = QSettings().fileName();
            EXPECT_FALSE(used.startsWith(place.root.path())) << qPrintable(used);
            EXPECT_EQ(ScopedUmask::modeOf(used), 0600);
            EXPECT_EQ(ScopedUmask::modeOf(QFileInfo(QFileInfo(used).absolutePath()).absolutePath()), 0700);
            // Later writers stay there, without a further report.
            Core::PrivateSettings().setValue(QStringLiteral("again"), 2);
            EXPECT_EQ(QSettings().value(QStringLiteral("again")).toInt(), 2);
            EXPECT_EQ(critical.messages().size(), 1);
            for (const auto& watchdog : watchdogs)
                EXPECT_FALSE(watchdog->released()) << "blocked on the pipe";
        }
    }
}

// The file QSettings would make with the umask's mode is made 0600 first, whatever
// the umask, and the settings land in it.
TEST(PrivateSettingsTest, AMissingFileAtTheNameOrAtALinksEndIsMadeTheOwnersAlone)
{
    struct Case {
        const char* name;
        // Arranges the name; answers where the settings land.
        std::function<QString(const QDir& root, const QString& file)> arrange;
    };
    const Case cases[] = {
        {"a missing file", [](const QDir&, const QString& file) { return file; }},
        {"a dangling link",
         [](const QDir& root, const QString& file) {
             EXPECT_TRUE(root.mkdir(QStringLiteral("elsewhere")));
             link(root.filePath(QStringLiteral("elsewhere/settings.ini")), file);
             return root.filePath(QStringLiteral("elsewhere/settings.ini"));
         }},
        {"40 links", [](const QDir& root, const QString& file) { return makeChain(root, file, 40); }},
    };
    int run = 0;
    for (const mode_t mask : umasks) {
        for (const Case& test : cases) {
            SCOPED_TRACE(testing::Message() << test.name << ", umask 0" << std::oct << mask);
            nameApplication(++run);
            const SettingsPlace place;
            const QString end = test.arrange(place.root, place.file);
            const bool linked = end != place.file;
            const ScopedUmask umask(mask);
            const CriticalMessages critical;
            {
                Core::PrivateSettings settings;
                EXPECT_EQ(ScopedUmask::modeOf(end), 0600) << "before anything is saved";
                settings.setValue(QStringLiteral("kept"), 1);
            }
            EXPECT_EQ(ScopedUmask::modeOf(end), 0600);
            EXPECT_EQ(QFileInfo(place.file).isSymLink(), linked);
            EXPECT_EQ(QSettings().fileName(), place.file);
            EXPECT_EQ(QSettings(end, QSettings::IniFormat).value(QStringLiteral("kept")).toInt(), 1);
            EXPECT_TRUE(critical.messages().isEmpty()) << qPrintable(critical.messages().join(u'\n'));
        }
    }
}

// QSettings never writes the organization's file: nothing is made at its link's end,
// and the link is no reason to keep the settings elsewhere.
TEST(PrivateSettingsTest, ADanglingLinkAtTheOrganizationsFileIsLeftAsItIs)
{
    const SettingsPlace place;
    const QString end = place.root.filePath(QStringLiteral("elsewhere.ini"));
    link(end, place.organizationFile);
    const CriticalMessages critical;
    Core::PrivateSettings().setValue(QStringLiteral("kept"), 1);
    EXPECT_FALSE(QFileInfo::exists(end));
    EXPECT_EQ(QSettings().fileName(), place.file);
    EXPECT_EQ(QSettings(place.file, QSettings::IniFormat).value(QStringLiteral("kept")).toInt(), 1);
    EXPECT_TRUE(critical.messages().isEmpty()) << qPrintable(critical.messages().join(u'\n'));
}

// Each folder made for the settings is 0700 whatever the umask, so the file can be
// made inside and read back.
TEST(PrivateSettingsTest, TheFoldersMadeForTheSettingsAreTheOwnersAloneUnderAnyUmask)
{
    TestSupport::expectSettingsPrivateUnderAnyUmask([] {
        Core::PrivateSettings settings;
        settings.setValue(QStringLiteral("kept"), 1);
        settings.sync();
        EXPECT_EQ(settings.status(), QSettings::NoError);
        EXPECT_EQ(QSettings().value(QStringLiteral("kept")).toInt(), 1);
    });
}

// The run's own settings folder is made afresh in a child process, under each umask,
// and must be gone once the child has ended.
namespace {

constexpr char childVariable[] = "NODRA_PRIVATE_SETTINGS_CHILD";
constexpr char runFolderLabel[] = "settings folder of the run: ";

// The child: a pipe at the organization's file and the umask in the variable; it saves
// in the run's folder, reads back, and prints the folder.
const bool childRegistered = [] {
    if (!qEnvironmentVariableIsSet(childVariable))
        return false;
    testing::RegisterTest(
        "PrivateSettingsChild", "KeepsTheSettingsInTheRunsFolder", nullptr, nullptr, __FILE__, __LINE__,
        []() -> testing::Test* {
            struct Child : testing::Test {
                void TestBody() override
                {
                    const mode_t mask = mode_t(qEnvironmentVariable(childVariable).toUInt(nullptr, 8));
                    const SettingsPlace place;
                    ASSERT_EQ(::mkfifo(QFile::encodeName(place.organizationFile).constData(), 0600), 0);
                    const TestSupport::PipeWatchdog watchdog(place.organizationFile);
                    std::optional<QString> problem;
                    {
                        const ScopedUmask umask(mask);
                        problem = Core::PrivateSettings::checkFile();
                        Core::PrivateSettings settings;
                        settings.setValue(QStringLiteral("kept"), QStringLiteral("for this run"));
                        settings.sync();
                        EXPECT_EQ(settings.status(), QSettings::NoError);
                    }
                    EXPECT_FALSE(watchdog.released()) << "blocked on the pipe";
                    ASSERT_TRUE(problem);
                    const QString used = QSettings().fileName();
                    const QString applicationFolder = QFileInfo(used).absolutePath();
                    const QString runFolder = QFileInfo(applicationFolder).absolutePath();
                    EXPECT_EQ(ScopedUmask::modeOf(runFolder), 0700);
                    EXPECT_EQ(ScopedUmask::modeOf(applicationFolder), 0700);
                    EXPECT_EQ(ScopedUmask::modeOf(used), 0600);
                    EXPECT_EQ(QSettings().value(QStringLiteral("kept")).toString(), QStringLiteral("for this run"));
                    std::printf("%s%s\n", runFolderLabel, qPrintable(runFolder));
                    std::fflush(stdout);
                }
            };
            return new Child;
        });
    return true;
}();

} // namespace

TEST(PrivateSettingsTest, TheRunsSettingsFolderIsOwnersAloneAndRemovedAtExit)
{
    if (childRegistered)
        GTEST_SKIP() << "inside a child";
    for (const mode_t mask : umasks) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        // The child's temporary folders go here.
        const TestSupport::TempDir temporary;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QString::number(mask, 8));
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PrivateSettingsChild.*")});
        ASSERT_TRUE(child.waitForFinished(60'000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(output);
        ASSERT_EQ(child.exitCode(), 0) << qPrintable(output);
        const QRegularExpressionMatch printed =
            QRegularExpression(QStringLiteral("^%1(.+)$").arg(QLatin1String(runFolderLabel)), QRegularExpression::MultilineOption)
                .match(output);
        ASSERT_TRUE(printed.hasMatch()) << qPrintable(output);
        const QString runFolder = printed.captured(1);
        EXPECT_TRUE(runFolder.startsWith(temporary.path() + u'/')) << qPrintable(runFolder);
        EXPECT_FALSE(QFileInfo::exists(runFolder)) << qPrintable(runFolder);
    }
}

} // namespace

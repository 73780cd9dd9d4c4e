// The application's start-up for the start-up benchmark: what main() does, with every
// edge pointed at a closed local port (so nothing waits on a network), reporting
// "shown <peak resident KiB>" on standard output once its first window is painted,
// and ending there.
//   ApplicationStartup first              a first launch, up to the modal sign-in
//   ApplicationStartup restore            the stored account's window, rooms listed
//   ApplicationStartup decode <places.json>
//                                         reads and decodes the stored tree as the
//                                         file backing does, in this fresh process,
//                                         reporting "decoded <KiB>": how far the peak
//                                         rose above the resident size before the read
//   ApplicationStartup prepare <tree> [<session>]
//                                         stores one account whose files hold the tree,
//                                         under the session ("session-1" unless given;
//                                         the secret service keeps one key per session)
//                                         (the device key goes to the secret service)

#include "AccountWindowController.h"
#include "AppDelegate.h"
#include "Core/Constants.h"
#include "JSON/Coding.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "OlvaneCloud/Types/Places.h"
#include "OlvaneCloud/Types/UserInfo.h"
#include "RootViewController.h"
#include "Session/User/AccountDirectory.h"
#include "Session/User/AccountInfo.h"
#include "Session/User/UserSessionPaths.h"
#include "Shared/Accounts/AccountIdentifierList.h"
#include "SpacesTitleView.h"
#include "Storage/Backings/File.h"

#include "ShownReport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {



// Reports once a window of the class has been painted and the condition holds.
class ShownWatcher : public QObject {
public:
    ShownWatcher(const char* className, std::function<bool()> ready)
        : m_className(className), m_ready(std::move(ready))
    {
        qApp->installEventFilter(this);
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { check(); });
        timer->start(1);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->inherits(m_className)) {
            m_painted = true;
            check();
        }
        return false;
    }

private:
    void check()
    {
        if (m_painted && (!m_ready || m_ready()))
            reportShown();
    }

    const char* m_className;
    std::function<bool()> m_ready;
    bool m_painted = false;
};

// As main() sets them.
void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QLatin1String(Constants::applicationPrefix));
    QCoreApplication::setApplicationName(QStringLiteral("OlvaneStudio"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Olvane Studio"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NODRA_APPLICATION_VERSION));
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

AppDependencies closedEdges()
{
    AppDependencies dependencies;
    dependencies.endpoints.cloudServers = [](OlvaneCloudRequester::Environment) {
        return OlvaneCloudRequester::Server{QStringLiteral("127.0.0.1"), 9};
    };
    dependencies.endpoints.mqttOptions.host = QStringLiteral("127.0.0.1");
    dependencies.endpoints.mqttOptions.port = 9;
    return dependencies;
}

bool accountWindowWithRooms()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<AccountWindow*>(widget);
        auto* root = window ? window->findChild<RootViewController*>() : nullptr;
        if (root && window->isVisible() && root->toolbarSpacesView()->spacesPopupButton()->count() > 0)
            return true;
    }
    return false;
}

int start(int argc, char** argv, bool restore)
{
    QApplication application(argc, argv);
    setApplicationNames();
    AppDelegate delegate(closedEdges());
    const ShownWatcher watcher(restore ? "AccountWindow" : "AuthUI::SignInViewController",
                               restore ? std::function<bool()>(accountWindowWithRooms) : nullptr);
    QTimer::singleShot(0, &delegate, &AppDelegate::launch);
    return QApplication::exec();
}

long residentKilobytes(const char* field)
{
    long value = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, field, length) == 0 && std::sscanf(line + length, ": %ld kB", &value) == 1)
                break;
        }
        std::fclose(status);
    }
    return value;
}

// "places.json": the tree under "places".
struct StoredTree {
    OlvaneCloud::Types::Places places;
    static StoredTree fromJSON(const JSON::Reader& reader)
    {
        return StoredTree{reader.object().required<OlvaneCloud::Types::Places>("places")};
    }
};

int decode(const char* placesFile)
{
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear); // the high-water mark starts again from the current size
        std::fclose(clear);
    }
    const long before = residentKilobytes("VmRSS");
    QFile file(QString::fromLocal8Bit(placesFile));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const StoredTree tree = JSON::decode<StoredTree>(file.readAll());
    if (tree.places.places.isEmpty())
        return 1;
    std::printf("decoded %ld\n", std::max(0L, residentKilobytes("VmHWM") - before));
    return 0;
}

int prepare(int argc, char** argv, const char* treeFile, const QString& session)
{
    QCoreApplication application(argc, argv);
    setApplicationNames();
    ProvisionalAuthTokenIssuer().confirm(QStringLiteral("user-1"), session);
    const auto directory = UserSessionPaths::standard().accountDirectory(session);
    QFile tree(QString::fromLocal8Bit(treeFile));
    if (!directory || !tree.open(QIODevice::ReadOnly))
        return 1;
    AccountDirectory::make(*directory);
    AccountInfo info;
    info.sessionIdentifier = UserSessionIdentifier(session);
    info.olvaneID = OlvaneCloud::Types::OlvaneID{QStringLiteral("user-1")};
    info.write(*directory);
    // Written as the account's file backing writes them.
    const QDir folder(*directory);
    Storage::Backings::File files(folder.filePath(QStringLiteral("places.json")),
                                  folder.filePath(QStringLiteral("userInfo.json")));
    files.save(JSON::decode<OlvaneCloud::Types::Places>(tree.readAll()));
    files.save(JSON::decode<OlvaneCloud::Types::UserInfo>(QByteArrayLiteral(
        R"({"olvane_id":"user-1","created_at":"2024-03-01T09:30:00Z","first_name":"Ada","phone":"+12015550123"})")));
    AccountIdentifierList::save({session});
    return QFileInfo::exists(folder.filePath(QStringLiteral("places.json"))) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    int applicationArgc = 1;
    if (argc >= 2 && std::strcmp(argv[1], "first") == 0)
        return start(applicationArgc, argv, false);
    if (argc >= 2 && std::strcmp(argv[1], "restore") == 0)
        return start(applicationArgc, argv, true);
    if (argc >= 3 && std::strcmp(argv[1], "decode") == 0)
        return decode(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0)
        return prepare(applicationArgc, argv, argv[2],
                       argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("session-1"));
    std::fprintf(stderr, "usage: %s first | restore | decode <places.json> | prepare <tree file> [<session>]\n",
                 argv[0]);
    return 2;
}

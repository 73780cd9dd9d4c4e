/*
 * Answers the path monitor's question from Qt's process-wide network information and the list of
 * interfaces. start stores the handler, subscribes to the two change signals and schedules a first
 * update. Each update works the status out afresh and hands it to the handler. A path counts only
 * when the network is reachable; a monitor tied to an interface type also needs a matching
 * transport medium or an up interface of that kind.
 */
#include "Connectivity/QtPathMonitor.h"

#include "logging/LoggingManager.h"

#include <QFileInfo>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QTimer>

#include <utility>

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger logger =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.NodraTower.NetworkConnectivityMonitor"));
    return logger;
}

// Loaded once per process; nullptr when the platform offers no backend.
QNetworkInformation* networkInformation()
{
    // A function-local static is initialised once, so the backend is loaded and its failure logged
    // at most once; a null result is kept too, and later monitors get it without a retry.
    static QNetworkInformation* information = [] {
        if (!QNetworkInformation::loadDefaultBackend()) {
            NLOG_NOTICE(logger(), QStringLiteral("No network information backend; no network path is usable"));
            return static_cast<QNetworkInformation*>(nullptr);
        }
        return QNetworkInformation::instance();
    }();
    return information;
}

bool isWireless(const QNetworkInterface& interface)
{
    // Linux reports most wireless adapters as Ethernet; the kernel marks them.
    return interface.type() == QNetworkInterface::Wifi
        || QFileInfo::exists(QStringLiteral("/sys/class/net/%1/wireless").arg(interface.name()))
        || QFileInfo::exists(QStringLiteral("/sys/class/net/%1/phy80211").arg(interface.name()));
}

bool hasUsableInterface(PathMonitor::InterfaceType type)
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack) || interface.addressEntries().isEmpty())
            continue;
        const bool wireless = isWireless(interface);
        if (type == PathMonitor::InterfaceType::wifi && wireless)
            return true;
        // A wired match needs the Ethernet type and no wireless marker, so an adapter that Qt
        // calls Ethernet but the kernel marks as wireless counts only for Wi-Fi.
        if (type == PathMonitor::InterfaceType::wiredEthernet && !wireless
            && interface.type() == QNetworkInterface::Ethernet)
            return true;
    }
    return false;
}

} // namespace

QtPathMonitor::QtPathMonitor(std::optional<InterfaceType> requiredInterfaceType)
    : m_requiredInterfaceType(requiredInterfaceType)
{
}

PathMonitorFactory QtPathMonitor::factory()
{
    return [](std::optional<InterfaceType> requiredInterfaceType) -> std::unique_ptr<PathMonitor> {
        return std::make_unique<QtPathMonitor>(requiredInterfaceType);
    };
}

void QtPathMonitor::start(UpdateHandler handler)
{
    m_handler = std::move(handler);
    m_information = networkInformation();
    if (m_information) {
        // With this as the context, both connections end when the monitor is destroyed; without a
        // backend only the first, queued update ever reports, and it reports unsatisfied.
        connect(m_information, &QNetworkInformation::reachabilityChanged, this, &QtPathMonitor::update);
        connect(m_information, &QNetworkInformation::transportMediumChanged, this, &QtPathMonitor::update);
    }
    // The first state arrives like every later one: from the event loop.
    QTimer::singleShot(0, this, &QtPathMonitor::update);
}

void QtPathMonitor::update()
{
    if (m_handler)
        m_handler(currentStatus());
}

PathMonitor::Status QtPathMonitor::currentStatus() const
{
    if (!m_information)
        return Status::unsatisfied;
    switch (m_information->reachability()) {
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Local:
        break;
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Unknown:
        return Status::unsatisfied;
    }
    if (!m_requiredInterfaceType)
        return Status::satisfied;
    const auto medium = m_information->transportMedium();
    const bool mediumMatches =
        (*m_requiredInterfaceType == InterfaceType::wifi && medium == QNetworkInformation::TransportMedium::WiFi)
        || (*m_requiredInterfaceType == InterfaceType::wiredEthernet
            && medium == QNetworkInformation::TransportMedium::Ethernet);
    // The transport medium names one kind, so another interface of the required kind is found by
    // the scan: reachability Online, medium Ethernet and an up wireless adapter with an address
    // give satisfied for a Wi-Fi monitor.
    return mediumMatches || hasUsableInterface(*m_requiredInterfaceType) ? Status::satisfied : Status::unsatisfied;
}

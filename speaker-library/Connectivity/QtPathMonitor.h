#pragma once

#include "Connectivity/PathMonitor.h"

#include <QObject>

#include <optional>

class QNetworkInformation;

// A path monitor over Qt's network information (reachability, transport medium)
// and the interfaces that are up. Without a network information backend no path
// is ever usable. Lives on the main thread.
class QtPathMonitor : public QObject, public PathMonitor {
    Q_OBJECT
public:
    explicit QtPathMonitor(std::optional<InterfaceType> requiredInterfaceType);

    static PathMonitorFactory factory();

    void start(UpdateHandler handler) override;

private:
    void update();
    Status currentStatus() const;

    std::optional<InterfaceType> m_requiredInterfaceType;
    QNetworkInformation* m_information = nullptr;
    UpdateHandler m_handler;
};

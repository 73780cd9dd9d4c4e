/*
 * Sends session requests addressed to speaker hosts to the loopback ports of fake speakers
 * instead. A Routes table maps host strings to ports and is guarded by its mutex. route() and
 * unroute() edit the table, and routed() reads it, falling back to a port where nothing listens.
 * configuration() puts a copy of the network into the request hook; the copy shares the same
 * Routes pointer, so routes changed afterwards still reach sessions built from that configuration.
 */
#include "FakeSpeakerNetwork.h"

#include <QHostAddress>
#include <QTcpServer>

#include <stdexcept>

namespace TestSupport {

namespace {

// A port on 127.0.0.1 where nothing listens: taken, read and let go.
quint16 refusingPort()
{
    // The placeholder is destroyed when this returns, so the port it was given is released but
    // remembered as the destination for unrouted hosts.
    QTcpServer placeholder;
    if (!placeholder.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("fake speaker network: no free port");
    return placeholder.serverPort();
}


} // namespace

FakeSpeakerNetwork::FakeSpeakerNetwork(const TestSpeakerAnchors& anchors)
    : m_routes(std::make_shared<Routes>()), m_anchorBundle(anchors.bundle())
{
    // The port is taken once per network, so every unrouted host is sent to the same refusing
    // port.
    m_routes->refusingPort = refusingPort();
}

void FakeSpeakerNetwork::route(const QString& address, const FakeSpeaker& speaker)
{
    std::lock_guard lock(m_routes->mutex);
    // Inserting an address again replaces its previous port.
    m_routes->ports.insert(address, speaker.port());
}

void FakeSpeakerNetwork::unroute(const QString& address)
{
    std::lock_guard lock(m_routes->mutex);
    m_routes->ports.remove(address);
}

QNetworkRequest FakeSpeakerNetwork::routed(const QNetworkRequest& request) const
{
    QUrl url = request.url();
    quint16 port = 0;
    {
        std::lock_guard lock(m_routes->mutex);
        port = m_routes->ports.value(url.host(), m_routes->refusingPort);
    }
    // Only the host and port change; the scheme, path, query and the request's headers are kept.
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    QNetworkRequest turned = request;
    turned.setUrl(url);
    return turned;
}

NodraSessionConfiguration FakeSpeakerNetwork::configuration(std::optional<Core::Sleep> sleep) const
{
    NodraSessionConfiguration configuration;
    configuration.anchorBundle = m_anchorBundle;
    if (sleep) {
        configuration.sleep = std::move(sleep);
        // Zero jitter applies only alongside a given sleep, so that manual sleeps see exact
        // back-off delays.
        configuration.jitter = [] { return 0.0; };
    }
    // The copy shares m_routes, so route() calls made later still affect the hook, and the table
    // stays alive as long as the configuration does.
    const FakeSpeakerNetwork network = *this;
    configuration.buildRequest = Core::Customizable<NodraSessionConfiguration::BuildRequest>::map(
        [network](NodraSessionConfiguration::BuildRequest original) -> NodraSessionConfiguration::BuildRequest {
            return [network, original](NodraSessionConfiguration::SerialNumber serialNumber, QUrl url) {
                return network.routed(original(std::move(serialNumber), std::move(url)));
            };
        });
    return configuration;
}

} // namespace TestSupport

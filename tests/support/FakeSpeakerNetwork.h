#pragma once

// The local network of fake speakers as speaker sessions reach it: speaker addresses
// (as the account model stores them) lead to fake speakers, and configuration() gives
// a session configuration whose request hook turns each connection to the speaker
// routed at its address (an address routed nowhere is refused), whose anchors are the
// test anchors, and whose waits pass through the given sleep (a ManualSleep in most
// tests), with no jitter in the back-off.
//
//     TestSpeakerAnchors anchors;
//     FakeSpeaker speaker(anchors, u"NDR0001"_s);
//     FakeSpeakerNetwork network(anchors);
//     network.route(u"192.0.2.10"_s, speaker);
//     auto session = NodraSession::create(record, serial, network.configuration(sleeps.sleep()));

#include "Session/Nodra/NodraSessionConfiguration.h"

#include "FakeSpeaker.h"
#include "TestSpeakerAnchors.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

namespace TestSupport {

class FakeSpeakerNetwork {
public:
    explicit FakeSpeakerNetwork(const TestSpeakerAnchors& anchors);

    // Connections to the address reach the speaker (also after it restarts).
    void route(const QString& address, const FakeSpeaker& speaker);
    // Connections to the address are refused.
    void unroute(const QString& address);

    // The default hooks, but for the request hook, which wraps the default one; the
    // real timers and jitter unless a sleep is given.
    NodraSessionConfiguration configuration(std::optional<Core::Sleep> sleep = std::nullopt) const;
    // The request the configuration's hook gives for a speaker URL.
    QNetworkRequest routed(const QNetworkRequest& request) const;

private:
    struct Routes {
        std::mutex mutex;
        QHash<QString, quint16> ports;
        quint16 refusingPort = 0;
    };
    std::shared_ptr<Routes> m_routes;
    ResourceBundle m_anchorBundle;
};

} // namespace TestSupport

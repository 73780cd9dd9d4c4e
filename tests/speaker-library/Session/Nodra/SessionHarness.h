#pragma once

// Speaker sessions against fake speakers over real TLS: shared test anchors, a fake
// network routing speaker addresses, a manual sleep for retries and call waits, and
// the speaker's record as the account model would deliver it.

#include "Core/CurrentValueSubject.h"
#include "Session/Nodra/NodraSession.h"

#include "FakeSpeaker.h"
#include "FakeSpeakerNetwork.h"
#include "LogCapture.h"
#include "ManualSleep.h"
#include "QtPrinters.h"
#include "TestSpeakerAnchors.h"
#include "TestSupport.h"

#include <QStringList>

#include <chrono>

namespace SessionTest {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

inline const bool logCaptureInstalled = TestSupport::LogCapture::install();
inline const QString serial = u"NDR0001"_s;
inline const QString label = u"com.olvane.NodraTower.NodraSession"_s;

inline TestSupport::TestSpeakerAnchors& sharedAnchors()
{
    static TestSupport::TestSpeakerAnchors anchors;
    return anchors;
}

inline Storage::Nodra speakerRecord(const QString& serialNumber, std::optional<QString> address, bool isOnline = true)
{
    return Storage::Nodra(std::nullopt, Storage::Nodra::SerialNumber(serialNumber), std::nullopt, std::nullopt,
                          QDateTime(), std::move(address), std::nullopt, Storage::Nodra::Role::primary, isOnline,
                          std::nullopt, std::nullopt, false, std::nullopt, {}, 0, false, false);
}

// The waits a session asked for that are reconnect delays (the call waits here are 30 s).
inline QList<std::chrono::milliseconds> retryDelays(const TestSupport::ManualSleep& sleeps)
{
    QList<std::chrono::milliseconds> delays;
    for (const auto delay : sleeps.requested()) {
        if (delay < 30s)
            delays.append(delay);
    }
    return delays;
}

// Starts "source_play" through the handler; its one outcome lands in outcome.
inline void startCall(JSONRPCHandler& handler, std::optional<Core::Result<QString>>& outcome)
{
    handler.call(u"source_play"_s, JSON::Value { { "source_id", "usb" } }, JSONRPC::resultType<QString>,
                 [&outcome](Core::Result<QString> result) { outcome.emplace(std::move(result)); });
}

struct Harness {
    explicit Harness(const TestSupport::TestSpeakerAnchors& anchors = sharedAnchors()) : network(anchors) {}

    NodraSession::Configuration configuration() const
    {
        return network.configuration(sleeps.sleep());
    }

    std::shared_ptr<NodraSession> makeSession(NodraSession::Configuration sessionConfiguration)
    {
        session = NodraSession::create(record.publisher(), Storage::Nodra::SerialNumber(serial),
                                       std::move(sessionConfiguration));
        return session;
    }
    std::shared_ptr<NodraSession> makeSession() { return makeSession(configuration()); }

    void deliver(std::optional<QString> address, bool isOnline = true)
    {
        record.send(speakerRecord(serial, std::move(address), isOnline));
    }

    // The messages of the session's log lines so far.
    QStringList logLines() const { return log.messages(); }

    TestSupport::LogCapture log { label };
    TestSupport::ManualSleep sleeps { TestSupport::ManualSleep::Mode::manual };
    TestSupport::FakeSpeakerNetwork network;
    Core::CurrentValueSubject<std::optional<Storage::Nodra>> record { std::nullopt };
    std::shared_ptr<NodraSession> session;
};

} // namespace SessionTest

#pragma once

// A fake speaker on a thread of its own, as a speaker elsewhere would run: the
// speaker and everything done with it live on that thread, so its work does not
// share the test's event loop. Made and ended from the test's thread.
//
//     FakeSpeakerThread speakerThread(anchors, u"NDR0001"_s);
//     network.route(address, speakerThread.speaker());

#include "FakeSpeaker.h"
#include "TestSpeakerAnchors.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

namespace TestSupport {

class FakeSpeakerThread {
public:
    FakeSpeakerThread(const TestSpeakerAnchors& anchors, const QString& serialNumber);
    ~FakeSpeakerThread();
    FakeSpeakerThread(const FakeSpeakerThread&) = delete;
    FakeSpeakerThread& operator=(const FakeSpeakerThread&) = delete;

    // To be touched on its own thread only (through run()), but for what is
    // thread-safe to read (its port for routing).
    FakeSpeaker& speaker() const { return *m_speaker; }
    // Runs the work on the speaker's thread and returns when it is done.
    void run(const std::function<void(FakeSpeaker&)>& work);

private:
    QThread m_thread;
    QObject m_context;
    FakeSpeaker* m_speaker = nullptr;
};

} // namespace TestSupport

/*
 * Owns a thread with a context object living on it, and runs the speaker's creation, every run()
 * call and its deletion there through blocking queued calls, so the caller waits for each of them.
 */
#include "FakeSpeakerThread.h"

namespace TestSupport {

FakeSpeakerThread::FakeSpeakerThread(const TestSpeakerAnchors& anchors, const QString& serialNumber)
{
    m_thread.start();
    m_context.moveToThread(&m_thread);
    // Because the call blocks until the lambda has finished, capturing anchors and serialNumber by
    // reference is valid.
    QMetaObject::invokeMethod(
        &m_context, [this, &anchors, &serialNumber] { m_speaker = new FakeSpeaker(anchors, serialNumber); },
        Qt::BlockingQueuedConnection);
}

FakeSpeakerThread::~FakeSpeakerThread()
{
    // The speaker is deleted before quit(), because a blocking call needs the thread's event loop
    // to still be running.
    QMetaObject::invokeMethod(&m_context, [this] { delete m_speaker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void FakeSpeakerThread::run(const std::function<void(FakeSpeaker&)>& work)
{
    QMetaObject::invokeMethod(&m_context, [this, &work] { work(*m_speaker); }, Qt::BlockingQueuedConnection);
}

} // namespace TestSupport

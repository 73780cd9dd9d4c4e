/*
 * send records the message and calls onSend at once, then posts the completion to the main thread,
 * so a test sees the recorded message before any completion runs. deliver and failReceive call the
 * current receive callback directly. answer and errorAnswer build replies that a test feeds back
 * through deliver, echoing the id that sentId reads.
 */
#include "FakeMessageHandler.h"

#include "Core/MainThread.h"

namespace TestSupport {

void FakeMessageHandler::send(QByteArray message, Core::Completion<void> completion)
{
    sent.append(message);
    if (onSend)
        onSend(message);
    // The failure is read when send is called, so changing sendFailure afterwards does not affect
    // this completion.
    const std::exception_ptr failure = sendFailure;
    Core::MainThread::post([completion = std::move(completion), failure] {
        // A send without a completion is allowed; the posted task then does nothing.
        if (!completion)
            return;
        if (failure)
            completion(Core::Result<void>::failure(failure));
        else
            completion(Core::Result<void>::success());
    });
}

void FakeMessageHandler::deliver(const QByteArray& message)
{
    // A copy of the callback is called, so it may replace or clear the receive callback while it
    // runs.
    if (const ReceiveCallback callback = m_receiveCallback)
        callback(Core::Result<QByteArray>::success(message));
}

void FakeMessageHandler::deliver(const JSON::Value& message)
{
    deliver(JSON::write(message));
}

void FakeMessageHandler::failReceive(std::exception_ptr error)
{
    if (const ReceiveCallback callback = m_receiveCallback)
        callback(Core::Result<QByteArray>::failure(error));
}

QString FakeMessageHandler::sentId(qsizetype index) const
{
    // Expects the sent message to hold a string "id"; a message without one cannot be read here.
    return QString::fromStdString(sentJSON(index).at("id").get<std::string>());
}

JSON::Value FakeMessageHandler::answer(const QString& id, const JSON::Value& result)
{
    return JSON::Value { { "jsonrpc", "2.0" }, { "id", id.toStdString() }, { "result", result } };
}

JSON::Value FakeMessageHandler::errorAnswer(const QString& id, qint64 code, const QString& message)
{
    return JSON::Value { { "jsonrpc", "2.0" },
                         { "id", id.toStdString() },
                         { "error", { { "code", code }, { "message", message.toStdString() } } } };
}

} // namespace TestSupport

#pragma once

// The JSON-RPC 2.0 client over a message transport: each call is one request with a
// fresh id; answers are matched to requests by id, any number may be pending. It
// lives on the main thread (calls from other threads hop there). It has no time-out
// of its own: a request is pending until its answer, a failed send, or a receive
// failure of the transport, which fails every pending request. Notifications from
// the peer (a "method" and no "id") are logged and leave pending requests alone.

#include "Core/Error.h"
#include "Core/Result.h"
#include "JSON-RPC/DataMessageHandler.h"
#include "JSON-RPC/JSONRPCHandler.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <utility>

namespace JSONRPC::Handlers {

class Version2 final : public JSONRPCHandler {
public:
    // A received message whose "jsonrpc" is not "2.0".
    class Error : public Core::Error {
    public:
        enum class Case { internalInconsistency };

        explicit Error(Case errorCase = Case::internalInconsistency) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        QString typeName() const override { return QStringLiteral("Error"); }
        QString description() const override { return QStringLiteral("internalInconsistency"); }

    private:
        Case m_case;
    };

    // Installs nothing and sends nothing until the first request.
    explicit Version2(std::shared_ptr<DataMessageHandler> dataMessageHandler);
    // Requests still pending fail with Core::CancelledError.
    ~Version2() override;

    QCoro::Task<JSON::Value> callJSON(QString method, JSON::Value params,
                                      QString expectedResultType) override;

    const std::shared_ptr<DataMessageHandler>& dataMessageHandler() const { return m_dataMessageHandler; }

    // Main thread. Registers a request under a fresh id and sends it; the callback is
    // called exactly once, with the answer's raw "result" or the failure.
    void sendRequest(const QString& method, const JSON::Value& params,
                     Core::Completion<JSON::Value> callback);
    // Main thread. One outcome reported by the transport.
    void receiveResponse(const Core::Result<QByteArray>& outcome);

private:
    void requestFailed(const QString& id, std::exception_ptr error);
    void failAll(std::exception_ptr error);
    void logNotification(const QString& method);
    // Whether the method is new and remembered now: its first notification is reported
    // at error level.
    bool rememberNotificationMethod(const QString& method);

    // How many notification methods are reported at error level once each.
    static constexpr qsizetype maximumRememberedNotifications = 64;
    // A long method name's length and seeded hash.
    using LongMethodKey = std::pair<qsizetype, size_t>;

    std::shared_ptr<DataMessageHandler> m_dataMessageHandler;
    bool m_hasConfiguredMessageHandler = false;
    QHash<QString, Core::Completion<JSON::Value>> m_callbacks;
    QSet<QString> m_notifiedMethods; // short names, whole
    QSet<LongMethodKey> m_notifiedLongMethods;
    // What the transport's callbacks hold: they reach the client only while it lives.
    std::shared_ptr<Version2*> m_self;
};

} // namespace JSONRPC::Handlers

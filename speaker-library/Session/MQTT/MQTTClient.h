#pragma once

#include "Core/Constants.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

// One connection attempt's MQTT 5 client: the few operations the notification
// session needs. Results and listener calls arrive on the client's own network
// thread. Each client connects at most once.
class MQTTClient {
public:
    struct Configuration {
        QString host;
        int port = 8883;
        QString clientIdentifier;
        QString username;
        QString password;
        // PEM file of the authorities to trust; empty means the system's trust store.
        QString caFile;
        std::chrono::seconds keepAlive{60};
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
        quint32 sessionExpiryInterval = 120;
        // A longer payload is dropped with an error line.
        qint64 maximumPayloadSize = Constants::maximumMQTTPayloadSize;
        // What is kept for a listener that is not there yet; beyond it newer messages
        // are dropped, and a line says so.
        qint64 maximumKeptMessages = Constants::maximumKeptMQTTMessages;
        qint64 maximumKeptBytes = Constants::maximumKeptMQTTBytes;
    };

    struct Message {
        QString topic;
        QByteArray payload;
    };

    // A null error means success.
    using Completion = std::function<void(std::exception_ptr error)>;
    using PublishListener = std::function<void(const Message& message)>;
    using CloseListener = std::function<void(std::exception_ptr error)>;

    virtual ~MQTTClient() = default;

    // Connects with clean start off and the configured session expiry; fails with
    // MQTTConnectError when the broker refuses, MQTTChannelError otherwise.
    virtual void connect(Completion completion) = 0;
    virtual void subscribe(const QString& topicFilter, int qos, Completion completion) = 0;
    // Messages that arrive before the first publish listener is added are kept and
    // handed to it, in order.
    virtual void addPublishListener(const QString& name, PublishListener listener) = 0;
    // Called once when an established connection closes, whatever closed it; at once
    // when it has closed already.
    virtual void addCloseListener(const QString& name, CloseListener listener) = 0;
    virtual void disconnect(Completion completion) = 0;
    // Ends the connection and the network thread; returns when both are gone. Called
    // from the client's own thread, it finishes on another thread instead.
    virtual void shutdown() = 0;
};

using MQTTClientFactory =
    std::function<std::shared_ptr<MQTTClient>(const MQTTClient::Configuration& configuration)>;

#pragma once

#include "Core/Result.h"
#include "JSON-RPC/JSONRPCHandler.h"
#include "OlvaneCloud/Types/Source.h"
#include "Storage/SourceInstance.h"

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// Turns the commands for one audio source into JSON-RPC calls to the speaker that
// plays it. The source is named by its identifier on the speaker; the room never
// reaches the wire. Adds no retry, time-out or state: every failure of the handler
// reaches the caller unchanged. Any thread; calls may overlap.
class NodraBrokerInterface {
public:
    using Callback = std::function<void(Core::Result<void>)>;
    using Control = Storage::SourceInstance::TransportControl::Control;

    // {"source_id": s}
    struct SourceParams {
        QString sourceID;

        static SourceParams fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
    };
    // {"source_id": s, "volume": v}
    struct VolumeParams {
        QString sourceID;
        double volume = 0;

        static VolumeParams fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
    };
    // {"source_id": s, "handles": {key: position, ...}}
    struct StemParams {
        QString sourceID;
        QMap<QString, OlvaneCloud::Types::Source::Position> handles;

        static StemParams fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
    };

    NodraBrokerInterface(std::shared_ptr<JSONRPCHandler> handler,
                         Storage::SourceInstance::Identifier instanceIdentifier);

    const std::shared_ptr<JSONRPCHandler>& handler() const { return m_handler; }
    const Storage::SourceInstance::Identifier& instanceIdentifier() const { return m_instanceIdentifier; }

    // "source_activate" / "source_deactivate"; return when the speaker has answered.
    QCoro::Task<void> activate() const;
    QCoro::Task<void> deactivate() const;

    // Return at once; the callback is called once with the outcome, from the call's
    // own task (not on the main thread).
    void mute(Callback callback) const;
    void unmute(Callback callback) const;
    // The volume goes out unchanged.
    void setVolume(double volume, Callback callback) const;
    // play, pause, previous and next as "source_<command>"; any other command as
    // "source_transport" with [s, command], answered by a whole source record.
    void transportControl(const Control& command, Callback callback) const;
    // Every handle with rotation, version and "snap_to_nodra" (empty when it snaps
    // to no speaker).
    void setStemPositions(const Storage::SourceInstance::Positions& positions, Callback callback) const;

private:
    QString sourceID() const { return m_instanceIdentifier.sourceIdentifier.rawValue(); }

    std::shared_ptr<JSONRPCHandler> m_handler;
    Storage::SourceInstance::Identifier m_instanceIdentifier;
};

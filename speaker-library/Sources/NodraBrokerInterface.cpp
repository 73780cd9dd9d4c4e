/*
 * Encodes each source command as a JSON-RPC method name plus parameters and hands it to the shared
 * handler. The parameter structs write and read the exact wire keys. The coroutine commands await
 * the handler, while the callback commands pass their callback straight through. Transport control
 * chooses between per-command methods and a legacy method, whose richer answer is reduced to
 * success or failure.
 */
#include "Sources/NodraBrokerInterface.h"

#include "Sources/SourceInterface.h"

#include <QList>

using namespace Qt::StringLiterals;

NodraBrokerInterface::SourceParams NodraBrokerInterface::SourceParams::fromJSON(const JSON::Reader& reader)
{
    // Each key is required, so a message that lacks "source_id" fails to decode.
    const JSON::ObjectReader object = reader.object();
    return SourceParams { object.required<QString>("source_id") };
}

JSON::Value NodraBrokerInterface::SourceParams::toJSON() const
{
    // The key must match fromJSON, so that a written value reads back the same.
    return JSON::ObjectWriter().required("source_id", sourceID).take();
}

NodraBrokerInterface::VolumeParams NodraBrokerInterface::VolumeParams::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    return VolumeParams { object.required<QString>("source_id"), object.required<double>("volume") };
}

JSON::Value NodraBrokerInterface::VolumeParams::toJSON() const
{
    // The volume is written as given, with no clamping.
    return JSON::ObjectWriter().required("source_id", sourceID).required("volume", volume).take();
}

NodraBrokerInterface::StemParams NodraBrokerInterface::StemParams::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    return StemParams { object.required<QString>("source_id"),
                        object.required<QMap<QString, OlvaneCloud::Types::Source::Position>>("handles") };
}

JSON::Value NodraBrokerInterface::StemParams::toJSON() const
{
    // The handles map is written as a JSON object keyed by the handle's raw text.
    return JSON::ObjectWriter().required("source_id", sourceID).required("handles", handles).take();
}

NodraBrokerInterface::NodraBrokerInterface(std::shared_ptr<JSONRPCHandler> handler,
                                           Storage::SourceInstance::Identifier instanceIdentifier)
    : m_handler(std::move(handler)), m_instanceIdentifier(std::move(instanceIdentifier))
{
    // Every command dereferences the handler without testing it, so construction requires one.
    Q_ASSERT(m_handler);
}

QCoro::Task<void> NodraBrokerInterface::activate() const
{
    // The local copy keeps the handler alive through the whole await, even if this object goes
    // away meanwhile.
    const std::shared_ptr<JSONRPCHandler> handler = m_handler;
    co_await handler->call(u"source_activate"_s, SourceParams { sourceID() });
}

QCoro::Task<void> NodraBrokerInterface::deactivate() const
{
    const std::shared_ptr<JSONRPCHandler> handler = m_handler;
    co_await handler->call(u"source_deactivate"_s, SourceParams { sourceID() });
}

void NodraBrokerInterface::mute(Callback callback) const
{
    // The callback goes to the handler unchanged, so its outcome is the handler's outcome.
    m_handler->call(u"source_mute"_s, SourceParams { sourceID() }, std::move(callback));
}

void NodraBrokerInterface::unmute(Callback callback) const
{
    m_handler->call(u"source_unmute"_s, SourceParams { sourceID() }, std::move(callback));
}

void NodraBrokerInterface::setVolume(double volume, Callback callback) const
{
    m_handler->call(u"source_set_volume"_s, VolumeParams { sourceID(), volume }, std::move(callback));
}

void NodraBrokerInterface::transportControl(const Control& command, Callback callback) const
{
    // The command is compared by its raw text, and that same text is appended to "source_" to name
    // the fast method.
    const QString& name = command.rawValue();
    if (name == Control::play.rawValue() || name == Control::pause.rawValue()
        || name == Control::previous.rawValue() || name == Control::next.rawValue()) {
        NLOG_DEBUG(SourceInterface::logger(), u"Using faster dispatch for "_s + command.description());
        // A command whose raw text is "next" goes out as "source_next" with {"source_id": s}.
        m_handler->call(u"source_"_s + name, SourceParams { sourceID() }, std::move(callback));
        return;
    }
    NLOG_DEBUG(SourceInterface::logger(), u"Using legacy dispatch for "_s + command.description());
    // This method takes positional parameters [source id, command] instead of an object. Its
    // answer decodes as a whole source record, which serves only to judge success.
    m_handler->call(u"source_transport"_s, QList<QString> { sourceID(), name },
                    JSONRPC::resultType<OlvaneCloud::Types::Source>,
                    [callback = std::move(callback)](Core::Result<OlvaneCloud::Types::Source> outcome) {
                        // An empty callback is allowed; the outcome is then dropped.
                        if (!callback)
                            return;
                        // On success the decoded record is discarded, and only an error travels
                        // on.
                        callback(outcome.isSuccess() ? Core::Result<void>::success()
                                                     : Core::Result<void>::failure(outcome.error()));
                    });
}

void NodraBrokerInterface::setStemPositions(const Storage::SourceInstance::Positions& positions,
                                            Callback callback) const
{
    using Position = Storage::SourceInstance::Position;
    // Starts with no handles and adds one entry for each stored position, keyed by the position
    // key's raw text.
    StemParams params { sourceID(), {} };
    for (auto it = positions.cbegin(); it != positions.cend(); ++it) {
        const Position& position = it.value();
        params.handles.insert(Position::rawValue(it.key()),
                              OlvaneCloud::Types::Source::Position {
                                  position.x,
                                  position.y,
                                  position.rotation,
                                  position.snapToNodra ? position.snapToNodra->rawValue() : QString(),
                                  position.version,
                              });
    }
    // The whole set goes out in one call.
    m_handler->call(u"source_set_stem_positions"_s, params, std::move(callback));
}

#pragma once

#include "DBus/Interface.h"
#include "JSON-RPC/JSONRPCHandler.h"
#include "logging/Logger.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

// Reads which audio sources a speaker runs: one "GetManagedObjects" call to the
// object manager of the speaker's audio-source server, whose runtime objects each
// carry an "active" flag. Keeps nothing between reads; reads may overlap.
class AudioSourceInterface {
public:
    struct AudioSource {
        struct Runtime {
            bool active = false;

            // {"active": boolean}
            static Runtime fromJSON(const JSON::Reader& reader);
        };
        Runtime runtime;

        // The object's interfaces; the runtime interface is required, others ignored.
        static AudioSource fromJSON(const JSON::Reader& reader);
        // The device prefix followed by ".AudioSource.Runtime".
        static const std::string& runtimeKey();
    };

    // The active flags by runtime object name (the last component of its path).
    struct AudioSources {
        QMap<QString, bool> sourceMap;

        // An object of object paths; one object that does not decode fails it all.
        static AudioSources fromJSON(const JSON::Reader& reader);

        // Whether the source with this identifier on the speaker counts as active: the
        // first source kind of sourcePrefixes() that the identifier contains picks
        // the entry whose name begins with it (false when there is none); an
        // identifier of no known kind counts as active.
        bool operator[](const QString& sourceIdentifier) const;
    };

    // "reference", "usbhost", "usbgadget", "hdmi", "airplay2", "spotify", "tidal", "file"
    static const QStringList& sourcePrefixes();

    explicit AudioSourceInterface(std::shared_ptr<JSONRPCHandler> rpcHandler);

    const DBus::Interface& interface() const { return m_interface; }

    // The speaker's runtime, or nothing when the read failed (no handler in time,
    // an error answer, a broken connection, an answer that does not decode): a
    // failed read is not an empty runtime. Never throws.
    QCoro::Task<std::optional<AudioSources>> sources() const;

    static const Logging::Logger& logger();

private:
    DBus::Interface m_interface;
};

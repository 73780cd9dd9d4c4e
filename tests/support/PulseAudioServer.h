#pragma once

// A real `pulseaudio` daemon for tests, private to one test: started without a login
// session (its own HOME and XDG_RUNTIME_DIR), no default configuration, anonymous
// clients on a unix socket in a temporary folder. Devices are null sinks loaded with
// `pactl`. Stops by itself when destroyed.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class QProcess;

namespace TestSupport {

class PulseAudioServer {
public:
    PulseAudioServer();
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    // Starts the daemon and waits (bounded) until it accepts clients; on failure
    // failure() says why.
    bool start();
    void stop();
    bool isRunning() const;
    QString failure() const { return m_failure; }

    // libpulse's server string for this daemon ("unix:<folder>/native").
    QString address() const;

    // Loads a null sink; its channels are unlabelled (aux0 ...) unless a channel map
    // ("front-left,front-right") is given. The description must hold no quote marks.
    // Returns the module's index, or -1.
    int addNullSink(const QString& sinkName, int channels, const QString& description,
                    const QString& channelMap = {});
    bool unloadModule(int module);
    // Loads any module with its arguments; the module's index, or -1.
    int loadModule(const QString& name, const QString& arguments);

    // Runs `pactl` against this daemon; its standard output, or none when it failed.
    std::optional<QString> pactl(const QStringList& arguments) const;
    // A sink's channel map as `pactl` prints it ("front-left,front-right"), or empty.
    QString channelMapOfSink(const QString& sinkName) const;

    // The daemon's own log so far.
    QString log() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_failure;
};

} // namespace TestSupport

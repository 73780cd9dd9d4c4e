// One 1,000-byte set-up request through the Bluetooth set-up channel: cut into the
// three chunks a 512-byte write length gives, each sealed with AES-256-GCM and
// written as base64 text, then opened and reassembled on the simulated speaker's
// side (its own OpenSSL calls, a fresh cipher context per value). The anchor is
// what a user would write with bare OpenSSL calls for the same work: the same three
// frames (same bytes) sealed under a random nonce and opened again, a fresh cipher
// context per call, no base64. Both run in one process and alternate in one loop,
// so they see the same machine load; the counters give each one's mean and the
// ratio. The speaker's write confirmations are switched off and the channel's
// loggers stay at info, as in a release run, so no debug lines are formatted.

#include "Bluetooth/FakeCentral.h"
#include "Bluetooth/FakeGattPeripheral.h"
#include "Bluetooth/SimulatedSpeaker.h"
#include "NodraBluetooth/Channel.h"
#include "NodraBluetooth/Messages/BondingTokenDeviceAuthRequest.h"
#include "NodraBluetooth/SetupProtocol.h"
#include "logging/LogHandler.h"
#include "logging/Logger.h"
#include "helpers/DroppingHandler.h"

#include <QCoreApplication>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

const QByteArray key(32, '\x42');

// A real request whose JSON text is exactly 1,000 bytes.
QByteArray thousandByteRequest()
{
    const QByteArray empty = JSON::encode(NodraBluetooth::Messages::BondingTokenDeviceAuthRequest(""));
    return JSON::encode(
        NodraBluetooth::Messages::BondingTokenDeviceAuthRequest(QString(1000 - empty.size(), u'b')));
}

struct Fixture {
    std::shared_ptr<TestSupport::FakeCentral> central = std::make_shared<TestSupport::FakeCentral>();
    std::shared_ptr<TestSupport::SimulatedSpeaker> speaker = std::make_shared<TestSupport::SimulatedSpeaker>();
    std::shared_ptr<TestSupport::FakeGattPeripheral> peripheral =
        TestSupport::FakeGattPeripheral::create(central, speaker);
    std::shared_ptr<NodraBluetooth::Channel> channel;
    QByteArray request = thousandByteRequest();
    QList<QByteArray> frames;
    qsizetype reassembledBytes = 0;

    Fixture()
    {
        peripheral->setState(NodraBluetooth::PeripheralState::connected);
        peripheral->confirmsWrites = false;
        peripheral->recordsWrites = false;
        speaker->setChannelKey(key);
        speaker->setMessageSink([this](const QByteArray& message) { reassembledBytes += message.size(); });
        channel = NodraBluetooth::Channel::create(
            peripheral, peripheral->characteristic(NodraBluetooth::requestCharacteristicUUID()));
        channel->setCipher(NodraBluetooth::Cipher(key));
        // The anchor's frames: the same header and payload bytes the channel writes.
        const qsizetype payload = 512 * 2 / 3;
        for (qsizetype offset = 0, number = 1; offset < request.size(); offset += payload, ++number) {
            QByteArray frame;
            frame.append(char(number));
            frame.append(char(3));
            frame.append(request.mid(offset, payload));
            frames.append(frame);
        }
    }
};

Fixture* fixture = nullptr;

// Bare AES-256-GCM: nonce, ciphertext and tag into one buffer.
QByteArray bareSeal(const QByteArray& plaintext)
{
    QByteArray sealed(12 + plaintext.size() + 16, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    RAND_bytes(out, 12);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int finalWritten = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       out);
    EVP_EncryptUpdate(context, out + 12, &written, reinterpret_cast<const unsigned char*>(plaintext.constData()),
                      int(plaintext.size()));
    EVP_EncryptFinal_ex(context, out + 12 + written, &finalWritten);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out + 12 + plaintext.size());
    EVP_CIPHER_CTX_free(context);
    return sealed;
}

QByteArray bareOpen(const QByteArray& sealed)
{
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    const int size = int(sealed.size()) - 28;
    QByteArray plaintext(size, Qt::Uninitialized);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int finalWritten = 0;
    EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()), in);
    EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plaintext.data()), &written, in + 12, size);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(in + 12 + size));
    const bool authentic =
        EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plaintext.data()) + written, &finalWritten) == 1;
    EVP_CIPHER_CTX_free(context);
    return authentic ? plaintext : QByteArray();
}

qsizetype anchorRoundTrip()
{
    qsizetype opened = 0;
    for (const QByteArray& frame : fixture->frames)
        opened += bareOpen(bareSeal(frame)).size();
    return opened;
}

void channelRoundTrip()
{
    fixture->channel->write(fixture->request);
}

void BM_BareAESGCMSealAndOpen(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(anchorRoundTrip());
    state.SetBytesProcessed(state.iterations() * fixture->request.size());
}

void BM_ChannelToSimulatedSpeaker(benchmark::State& state)
{
    const qsizetype before = fixture->reassembledBytes;
    for (auto _ : state)
        channelRoundTrip();
    if (fixture->reassembledBytes - before != state.iterations() * fixture->request.size())
        state.SkipWithError("the speaker did not reassemble every request");
    state.SetBytesProcessed(state.iterations() * fixture->request.size());
}

void BM_PairedAnchorAndChannel(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration anchor {}, channel {};
    const qsizetype before = fixture->reassembledBytes;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(anchorRoundTrip());
        const auto t1 = Clock::now();
        channelRoundTrip();
        const auto t2 = Clock::now();
        anchor += t1 - t0;
        channel += t2 - t1;
    }
    if (fixture->reassembledBytes - before != state.iterations() * fixture->request.size())
        state.SkipWithError("the speaker did not reassemble every request");
    const double n = double(state.iterations());
    const double anchorMicroseconds = std::chrono::duration<double, std::micro>(anchor).count() / n;
    const double channelMicroseconds = std::chrono::duration<double, std::micro>(channel).count() / n;
    state.counters["anchor_us"] = anchorMicroseconds;
    state.counters["channel_us"] = channelMicroseconds;
    state.counters["ratio"] = channelMicroseconds / anchorMicroseconds;
}

} // namespace

BENCHMARK(BM_BareAESGCMSealAndOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelToSimulatedSpeaker)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairedAnchorAndChannel)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    Logging::LoggingSystem::bootstrap([](const QString&) { return std::make_unique<DroppingHandler>(); });
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture instance;
    fixture = &instance;
    // Warm up, and check that the speaker reads what the channel wrote.
    channelRoundTrip();
    if (instance.reassembledBytes != instance.request.size() || !instance.speaker->protocolErrors.isEmpty()
        || anchorRoundTrip() != instance.request.size() + 6) {
        fprintf(stderr, "set-up is broken\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}

// One set-up answer notified in small pieces (1 and 20 bytes) and reassembled by the
// Bluetooth set-up channel, for answers of 4, 16 and 64 KiB (the largest the channel
// takes), so the cost per byte shows whether reassembly stays linear. The anchor is
// what a user would write who knows where the answer ends: the same pieces appended to
// one QByteArray and the whole parsed once with nlohmann::json. Both run in one
// process, alternating within one loop (the order swapped every iteration), so they
// see the same machine load; the counters give each one's median and the ratio. The
// channel has no cipher (the key-exchange channel), so only reassembly is measured,
// and its loggers stay at info, as in a release run. With tail:1 the channel first
// gets the tail of an earlier answer that leaves its scan inside an unclosed text, so
// the answer is found by the scan that starts at its own first value. The anchor then
// gets the answer's pieces alone: knowing where the answer starts as well as where it
// ends, it has no tail to pass over, so those rows favour the anchor.

#include "Bluetooth/FakeCentral.h"
#include "Bluetooth/FakeGattPeripheral.h"
#include "Bluetooth/SimulatedSpeaker.h"
#include "NodraBluetooth/Channel.h"
#include "NodraBluetooth/SetupProtocol.h"
#include "logging/LogHandler.h"
#include "logging/Logger.h"
#include "helpers/Alternation.h"
#include "helpers/DroppingHandler.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace {

// A scan answer of exactly `size` bytes: a list of networks, as the speaker sends.
QByteArray answerOfSize(qsizetype size)
{
    const QByteArray network = R"({"s":"network \"home\"","l":-40,"f":2412,"k":["wpa2","wpa3"]},)";
    QByteArray answer = R"({"rsp":"scan","nets":[)";
    while (answer.size() + network.size() + 16 < size)
        answer += network;
    answer += R"({"s":"last"})";
    answer += QByteArray(size - answer.size() - 2, ' ') + "]}";
    return answer;
}

QList<QByteArray> piecesOf(const QByteArray& answer, qsizetype pieceSize)
{
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < answer.size(); at += pieceSize)
        pieces.append(answer.mid(at, pieceSize));
    return pieces;
}

struct Fixture {
    std::shared_ptr<TestSupport::FakeCentral> central = std::make_shared<TestSupport::FakeCentral>();
    std::shared_ptr<TestSupport::SimulatedSpeaker> speaker = std::make_shared<TestSupport::SimulatedSpeaker>();
    std::shared_ptr<TestSupport::FakeGattPeripheral> peripheral =
        TestSupport::FakeGattPeripheral::create(central, speaker);
    std::shared_ptr<NodraBluetooth::Channel> channel;

    Fixture()
    {
        peripheral->setState(NodraBluetooth::PeripheralState::connected);
        peripheral->confirmsWrites = false;
        peripheral->recordsWrites = false;
        speaker->setMessageSink([](const QByteArray&) {});
        channel = NodraBluetooth::Channel::create(
            peripheral, peripheral->characteristic(NodraBluetooth::keyExchangeCharacteristicUUID()));
    }
};

Fixture* fixture = nullptr;

// The bytes of the answer the channel handed over; 0 when none came.
qsizetype channelReassembly(const QList<QByteArray>& pieces)
{
    qsizetype delivered = 0;
    fixture->channel->sendMessage(R"({"req":"scan"})", QStringLiteral("scan"),
                                  [&delivered](Core::Result<QByteArray> answer) {
                                      if (answer.isSuccess())
                                          delivered = answer.value().size();
                                  });
    for (const QByteArray& piece : pieces)
        fixture->channel->enqueueReadableData(piece);
    return delivered;
}

qsizetype anchorReassembly(const QList<QByteArray>& pieces)
{
    QByteArray buffer;
    for (const QByteArray& piece : pieces)
        buffer += piece;
    const nlohmann::json parsed = nlohmann::json::parse(buffer.cbegin(), buffer.cend());
    return parsed.at("rsp").get<std::string>() == "scan" ? buffer.size() : 0;
}

// Arguments: answer size in KiB, piece size in bytes, whether a tail comes first.
void BM_AlternatedAnchorAndChannelReassembly(benchmark::State& state)
{
    const QByteArray answer = answerOfSize(state.range(0) * 1024 - (state.range(2) ? 32 : 0));
    QList<QByteArray> pieces = piecesOf(answer, state.range(1));
    if (state.range(2))
        pieces = piecesOf(R"(me{1","l":-40}]})", state.range(1)) + pieces;
    // Warm up, and check that both sides read the whole answer.
    const QList<QByteArray> answerPieces = piecesOf(answer, state.range(1));
    if (channelReassembly(pieces) != answer.size() || anchorReassembly(answerPieces) != answer.size()) {
        state.SkipWithError("the answer was not reassembled");
        return;
    }
    qsizetype delivered = 0;
    alternate(
        state, [&] { benchmark::DoNotOptimize(anchorReassembly(answerPieces)); },
        [&] { delivered += channelReassembly(pieces); });
    if (delivered != state.iterations() * answer.size())
        state.SkipWithError("the channel missed an answer");
    state.counters["ours_us_per_KiB"] = state.counters["ours_us"] / double(state.range(0));
}

} // namespace

BENCHMARK(BM_AlternatedAnchorAndChannelReassembly)
    ->ArgsProduct({ { 4, 16, 64 }, { 1, 20 }, { 0, 1 } })
    ->ArgNames({ "KiB", "piece", "tail" })
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    Logging::LoggingSystem::bootstrap([](const QString&) { return std::make_unique<DroppingHandler>(); });
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture instance;
    fixture = &instance;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}

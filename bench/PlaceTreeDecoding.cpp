// Decoding a large place tree (3.1 MB) through the records against its anchor: a bare
// nlohmann::json::parse of the same text, as a user of that library would write it to
// get at the data (a tree in memory, nothing read from it yet). Our side does more: it
// parses, checks every value strictly and builds the records. Both run alternately in
// one loop, so that both see the same machine load; the counters give each one's mean
// and the ratio. Turning the decoded tree into stored entities should cost no more
// than decoding it.

#include "JSON/Coding.h"
#include "OlvaneCloud/Types/Places.h"
#include "Storage/Nodra.h"
#include "Storage/Place.h"
#include "Storage/Room.h"
#include "Storage/SourceInstance.h"

#include "PlaceTreeGenerator.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>

namespace {

const QByteArray& largeTree()
{
    static const QByteArray text = TestSupport::PlaceTreeGenerator::generate();
    return text;
}

void setCounters(benchmark::State& state)
{
    state.SetBytesProcessed(qint64(state.iterations()) * largeTree().size());
    state.counters["bytes"] = double(largeTree().size());
}

void BareParse(benchmark::State& state)
{
    const QByteArray& text = largeTree();
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(text.cbegin(), text.cend());
        benchmark::DoNotOptimize(value);
    }
    setCounters(state);
}

void DecodeThroughRecords(benchmark::State& state)
{
    const QByteArray& text = largeTree();
    for (auto _ : state) {
        auto places = JSON::decode<OlvaneCloud::Types::Places>(text);
        benchmark::DoNotOptimize(places);
    }
    setCounters(state);
}

void AlternatedBareParseAndDecode(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const QByteArray& text = largeTree();
    Clock::duration anchor {}, ours {};
    bool anchorFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool runAnchor = (side == 0) == anchorFirst;
            const auto start = Clock::now();
            if (runAnchor) {
                nlohmann::json value = nlohmann::json::parse(text.cbegin(), text.cend());
                benchmark::DoNotOptimize(value);
            } else {
                auto places = JSON::decode<OlvaneCloud::Types::Places>(text);
                benchmark::DoNotOptimize(places);
            }
            (runAnchor ? anchor : ours) += Clock::now() - start;
        }
        anchorFirst = !anchorFirst;
    }
    const double n = double(state.iterations());
    const double anchorMilliseconds = std::chrono::duration<double, std::milli>(anchor).count() / n;
    const double ourMilliseconds = std::chrono::duration<double, std::milli>(ours).count() / n;
    state.counters["parse_ms"] = anchorMilliseconds;
    state.counters["decode_ms"] = ourMilliseconds;
    state.counters["ratio"] = ourMilliseconds / anchorMilliseconds;
    state.counters["parse_MBps"] = double(text.size()) / 1e3 / anchorMilliseconds;
}

// The records' share alone: reading an already parsed document.
void RecordsFromParsedTree(benchmark::State& state)
{
    const JSON::Value value = JSON::parse(largeTree());
    for (auto _ : state) {
        auto places = JSON::decode<OlvaneCloud::Types::Places>(value);
        benchmark::DoNotOptimize(places);
    }
    setCounters(state);
}

void EncodeThroughRecords(benchmark::State& state)
{
    const auto places = JSON::decode<OlvaneCloud::Types::Places>(largeTree());
    for (auto _ : state) {
        QByteArray text = JSON::encode(places);
        benchmark::DoNotOptimize(text);
    }
    setCounters(state);
}

struct StoredTree {
    QHash<Storage::PlaceIdentifier, Storage::Place> places;
    QHash<Storage::RoomIdentifier, Storage::Room> rooms;
    QHash<Storage::NodraSerialNumber, Storage::Nodra> nodras;
    QHash<Storage::SourceInstanceIdentifier, Storage::SourceInstance> sourceInstances;
};

// Every place, room, speaker (assigned or not) and source, keyed as the account
// model keeps them.
StoredTree storedTree(const OlvaneCloud::Types::Places& tree)
{
    StoredTree stored;
    for (const auto& cloudPlace : tree.places) {
        Storage::Place place(cloudPlace);
        stored.places.insert(place.identifier(), std::move(place));
        for (const auto& cloudRoom : cloudPlace.rooms) {
            Storage::Room room(cloudRoom);
            for (const auto& cloudNodra : cloudRoom.nodras) {
                Storage::Nodra nodra(cloudNodra);
                stored.nodras.insert(nodra.serialNumber(), std::move(nodra));
            }
            for (const auto& cloudSource : cloudRoom.sources) {
                Storage::SourceInstance source(cloudSource, room.identifier());
                stored.sourceInstances.insert(source.identifier(), std::move(source));
            }
            stored.rooms.insert(room.identifier(), std::move(room));
        }
    }
    for (const auto& cloudNodra : tree.unassignedNodras) {
        Storage::Nodra nodra(cloudNodra);
        stored.nodras.insert(nodra.serialNumber(), std::move(nodra));
    }
    return stored;
}

void ConvertToStoredEntities(benchmark::State& state)
{
    const auto tree = JSON::decode<OlvaneCloud::Types::Places>(largeTree());
    for (auto _ : state) {
        StoredTree stored = storedTree(tree);
        benchmark::DoNotOptimize(stored);
    }
    setCounters(state);
    const StoredTree stored = storedTree(tree);
    state.counters["entities"] = double(stored.places.size() + stored.rooms.size() + stored.nodras.size()
                                        + stored.sourceInstances.size());
}

} // namespace

BENCHMARK(AlternatedBareParseAndDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeThroughRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(RecordsFromParsedTree)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeThroughRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertToStoredEntities)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

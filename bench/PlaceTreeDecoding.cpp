// Decoding a large place tree through the records against its anchor: a bare
// nlohmann::json::parse of the same text, as a user of that library would write it to
// get at the data (a tree in memory, nothing read from it yet). Our side does more: it
// parses, checks every value strictly and builds the records. The alternated benchmark
// takes the tree's size as a parameter, in percent of the default generated tree
// (500 rooms, 3.1 MB): both sides run alternately in one loop, the order swapped every
// iteration, so that both see the same machine load; the counters give each side's
// median, the ratio, each side's cost per MB, and each side's peak resident memory above the
// resident size before it (one cold run each, freed memory handed back to the system
// before each, so neither lives off the other's leftovers), and the page faults per
// MB of a warm decode of ours. Ours alone is also timed by size: in the alternation
// each of our decodes follows the anchor's, which leaves its heap strewn with the
// nodes it freed. Turning the decoded tree into stored entities should cost no more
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

#include "helpers/Alternation.h"
#include "helpers/ResidentMemory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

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

// The generated tree at the given percentage of the default one (places and
// unassigned speakers scaled; rooms per place and their contents as in the default).
TestSupport::PlaceTreeOptions optionsOfSize(int percent)
{
    TestSupport::PlaceTreeOptions options;
    options.places = std::max(1, int(std::lround(options.places * double(percent) / 100.0)));
    options.unassignedSpeakers = int(std::lround(options.unassignedSpeakers * double(percent) / 100.0));
    return options;
}

// Ours alone, by size: the cost per MB without another parser's heap in between.
void DecodeThroughRecords(benchmark::State& state)
{
    const QByteArray text = TestSupport::PlaceTreeGenerator::generate(optionsOfSize(int(state.range(0))));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto places = JSON::decode<OlvaneCloud::Types::Places>(text);
        benchmark::DoNotOptimize(places);
    }
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(qint64(state.iterations()) * text.size());
    state.counters["ms_per_MB"] = milliseconds / double(state.iterations()) / (double(text.size()) / 1e6);
}

// The peak resident memory one run of f adds, in MiB.
template <typename F>
double peakAddedMiB(F f)
{
    malloc_trim(0);
    const double before = BenchMemory::residentMiB();
    BenchMemory::resetPeak();
    f();
    return BenchMemory::peakResidentMiB() - before;
}

void bareParse(const QByteArray& text)
{
    nlohmann::json value = nlohmann::json::parse(text.cbegin(), text.cend());
    benchmark::DoNotOptimize(value);
}

void decode(const QByteArray& text)
{
    auto places = JSON::decode<OlvaneCloud::Types::Places>(text);
    benchmark::DoNotOptimize(places);
}

// Argument: the tree's size in percent of the default tree.
void AlternatedBareParseAndDecode(benchmark::State& state)
{
    const TestSupport::PlaceTreeOptions options = optionsOfSize(int(state.range(0)));
    const QByteArray text = TestSupport::PlaceTreeGenerator::generate(options);
    const double megabytes = double(text.size()) / 1e6;

    // Cold runs for memory first: this size's parser is not there yet.
    const double decodePeak = peakAddedMiB([&] { decode(text); });
    const double parsePeak = peakAddedMiB([&] { bareParse(text); });

    alternate(state, [&] { bareParse(text); }, [&] { decode(text); });

    // Page faults per MB of a warm decode: memory that is allocated and touched anew
    // on every decode shows here, whatever the machine's load.
    const auto minorFaults = [] {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    };
    constexpr int faultRuns = 3;
    const long faultsBefore = minorFaults();
    for (int run = 0; run < faultRuns; ++run)
        decode(text);
    state.counters["ours_faults_per_MB"] = double(minorFaults() - faultsBefore) / faultRuns / megabytes;
    state.counters["MB"] = megabytes;
    state.counters["rooms"] = double(options.places * options.roomsPerPlace);
    state.counters["ours_ms_per_MB"] = state.counters["ours_us"] / 1e3 / megabytes;
    state.counters["anchor_ms_per_MB"] = state.counters["anchor_us"] / 1e3 / megabytes;
    state.counters["anchor_peak_MiB"] = parsePeak;
    state.counters["ours_peak_MiB"] = decodePeak;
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

BENCHMARK(AlternatedBareParseAndDecode)->Arg(25)->Arg(100)->Arg(400)->ArgName("percent")->Unit(benchmark::kMillisecond);
BENCHMARK(BareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeThroughRecords)->Arg(25)->Arg(100)->Arg(400)->ArgName("percent")->Unit(benchmark::kMillisecond);
BENCHMARK(RecordsFromParsedTree)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeThroughRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertToStoredEntities)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

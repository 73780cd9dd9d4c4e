// Decoding a large place tree through the records against a bare parse of the same
// text: the strict layer should cost at most as much again as the parse itself.

#include "JSON/Coding.h"
#include "OlvaneCloud/Types/Places.h"

#include "PlaceTreeGenerator.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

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

} // namespace

BENCHMARK(BareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeThroughRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(RecordsFromParsedTree)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeThroughRecords)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

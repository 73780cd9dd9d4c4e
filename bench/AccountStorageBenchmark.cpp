// Applying a replacement of the large generated place tree (about 4,500 entities)
// to an account model with ten live overlays and 100 subscribers, and publishing
// it, against decoding that same tree text through the JSON layer, as a backing
// does before the model sees anything. Both run in one loop on one thread, so both
// see the same machine load; the tree that each pass applies is the one it just
// decoded (a fresh collection, as from the cloud), turned into a model update
// outside both timings. Counters: decode_ms, apply_ms and their ratio
// (goal: apply_ms below a quarter of decode_ms).

#include "JSON/Coding.h"
#include "OlvaneCloud/Types/Places.h"
#include "Storage/AccountStorage.h"
#include "Storage/BackingManager.h"

#include "PlaceTreeGenerator.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Storage::AccountStorage;
using Clock = std::chrono::steady_clock;

const QByteArray& largeTree()
{
    static const QByteArray text = TestSupport::PlaceTreeGenerator::generate();
    return text;
}

// A model holding the tree once, with ten overlays on source volumes and 100
// subscribers of the kinds the sessions and views hold.
struct Model {
    std::shared_ptr<AccountStorage> storage = AccountStorage::create({});
    Core::SubscriptionSet subscriptions;
    double seen = 0;

    Model()
    {
        const auto tree = JSON::decode<OlvaneCloud::Types::Places>(largeTree());
        storage->apply(Storage::BackingManager::update(tree));
        const auto nodras = storage->nodras()->identifiers().values();
        const auto sources = storage->sourceInstances()->identifiers().values();
        const auto rooms = storage->rooms()->identifiers().values();

        for (int i = 0; i < 10; ++i) {
            const auto source = sources.at(i * 7);
            storage->addOverlay(AccountStorage::Overlay::distantFuture(),
                                [source, i](AccountStorage::Snapshot& snapshot, AccountStorage::Overlay&) {
                                    auto entry = snapshot.sourceInstances.find(source);
                                    if (entry != snapshot.sourceInstances.end())
                                        entry->volume = 0.1 * i;
                                });
        }
        // 40 speaker sessions, 40 source-control volume mirrors, 10 room watchers,
        // 5 snapshot and 5 profile followers.
        for (int i = 0; i < 40; ++i) {
            subscriptions.insert(storage->nodras()->publisher(nodras.at(i * 3)).sink([this](const auto& nodra) {
                seen += nodra ? nodra->heightLayer : 0;
            }));
            subscriptions.insert(storage->sourceInstances()
                                     ->publisher(sources.at(i * 5))
                                     .map([](const auto& source) { return source ? source->volume : 0.0; })
                                     .removeDuplicates()
                                     .sink([this](double volume) { seen += volume; }));
        }
        for (int i = 0; i < 10; ++i)
            subscriptions.insert(storage->rooms()->publisher(rooms.at(i)).sink([this](const auto& room) {
                seen += room ? room->nodraIdentifiers.size() : 0;
            }));
        for (int i = 0; i < 5; ++i) {
            subscriptions.insert(storage->snapshotPublisher().sink([this](const AccountStorage::Snapshot& snapshot) {
                seen += snapshot.rooms.size();
            }));
            subscriptions.insert(storage->userInfoPublisher().sink([this](const auto& info) {
                seen += info ? 1 : 0;
            }));
        }
    }
};

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_ApplyTreeAgainstDecode(benchmark::State& state)
{
    Model model;
    Clock::duration decoding{}, applying{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const auto tree = JSON::decode<OlvaneCloud::Types::Places>(largeTree());
        const auto t1 = Clock::now();
        const AccountStorage::Update update = Storage::BackingManager::update(tree);
        const auto t2 = Clock::now();
        model.storage->apply(update);
        const auto t3 = Clock::now();
        decoding += t1 - t0;
        applying += t3 - t2;
    }
    benchmark::DoNotOptimize(model.seen);
    const double n = double(state.iterations());
    state.counters["decode_ms"] = milliseconds(decoding) / n;
    state.counters["apply_ms"] = milliseconds(applying) / n;
    state.counters["ratio"] = milliseconds(applying) / milliseconds(decoding);
    state.counters["entities"] = double(model.storage->places()->identifiers().size()
                                        + model.storage->rooms()->identifiers().size()
                                        + model.storage->nodras()->identifiers().size()
                                        + model.storage->sourceInstances()->identifiers().size());
    state.counters["overlays"] = double(model.storage->overlays().size());
    state.counters["subscribers"] = double(model.subscriptions.size());
}

BENCHMARK(BM_ApplyTreeAgainstDecode)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

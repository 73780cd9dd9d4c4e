// Applying a replacement of the generated place tree to the account model and
// publishing it to 100 subscribers of the kinds the sessions and views hold (40
// speaker records, 40 source volumes that drop repeats, 10 rooms, 5 snapshot and
// 5 profile followers), at 0.25x, 1x and 4x of the default tree (500 rooms).
//
// The anchor does the same work as a developer would write it without our model:
// it keeps the same decoded entities in plain std::unordered_map's, one per kind,
// replaces them with the new tree's (handed over already built, as our side gets
// its collections built) and calls the same 100 subscribers, as std::function's,
// each looking up what it follows. Both sides take a tree converted from the same
// decoded text outside the timing, run one after the other in alternating order
// in the same loop on the same thread after a warm-up, and report medians.
//
// Our side lets go of the replaced tree on the next turn of the event loop, after
// the publication; the anchor frees it while replacing. So our side is timed twice:
// to the end of the publication (publish_ms: what a subscriber waits for) and to the
// end of the loop turn that frees the old tree (total_ms: the same work as the
// anchor's). Counters per size: both medians and ratios, time per room, peak
// resident memory of the size; at 4x, the time per room over that at 1x.

#include "JSON/Coding.h"
#include "OlvaneCloud/Types/Places.h"
#include "Storage/AccountStorage.h"
#include "Storage/BackingManager.h"

#include "PlaceTreeGenerator.h"
#include "helpers/ResidentMemory.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

namespace {

using Storage::AccountStorage;
using Clock = std::chrono::steady_clock;
using Update = AccountStorage::Update;

constexpr int warmUpRounds = 3;

TestSupport::PlaceTreeOptions optionsAt(double scale)
{
    TestSupport::PlaceTreeOptions options;
    options.places = std::max(1, int(options.places * scale + 0.5));
    options.unassignedSpeakers = std::max(1, int(options.unassignedSpeakers * scale + 0.5));
    return options;
}

// The anchor's state: the decoded entities in plain maps.
struct PlainState {
    template <typename Element>
    using Map = std::unordered_map<typename Element::Identifier, Element>;
    Map<Storage::Place> places;
    Map<Storage::Room> rooms;
    Map<Storage::Nodra> nodras;
    Map<Storage::SourceInstance> sourceInstances;
    OlvaneCloud::Types::UserInfo userInfo;
};

template <typename Element>
PlainState::Map<Element> plainMap(const Storage::AccountStorageTypes::UpdateMethod<Element>& method)
{
    PlainState::Map<Element> map;
    if (const auto* elements = method.replacement()) {
        map.reserve(std::size_t(elements->size()));
        for (auto it = elements->cbegin(); it != elements->cend(); ++it)
            map.emplace(it.key(), it.value());
    }
    return map;
}

PlainState plainState(const Update& update)
{
    return PlainState { plainMap(update.places), plainMap(update.rooms), plainMap(update.nodras),
                        plainMap(update.sourceInstances), update.userInfo.value_or(OlvaneCloud::Types::UserInfo()) };
}

template <typename Map, typename Key>
const typename Map::mapped_type* find(const Map& map, const Key& key)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// Whom both sides tell: the same identifiers, picked from the first tree.
struct Followed {
    QList<Storage::Nodra::SerialNumber> nodras;
    QList<Storage::SourceInstanceIdentifier> sources;
    QList<Storage::Room::Identifier> rooms;

    explicit Followed(const Update& update)
    {
        nodras = update.nodras.replacement()->keys();
        sources = update.sourceInstances.replacement()->keys();
        rooms = update.rooms.replacement()->keys();
        std::sort(nodras.begin(), nodras.end());
        std::sort(sources.begin(), sources.end());
        std::sort(rooms.begin(), rooms.end());
    }
    // The i-th of n picks spread over the list.
    template <typename List>
    static auto pick(const List& list, int index, int count)
    {
        return list.at(qsizetype(index) * list.size() / count);
    }
};

struct OurSide {
    std::shared_ptr<AccountStorage> storage = AccountStorage::create({});
    Core::SubscriptionSet subscriptions;
    double seen = 0;

    OurSide(const Update& first, const Followed& followed)
    {
        storage->apply(first);
        for (int i = 0; i < 40; ++i) {
            subscriptions.insert(storage->nodras()->publisher(Followed::pick(followed.nodras, i, 40)).sink(
                [this](const auto& nodra) { seen += nodra ? nodra->heightLayer : 0; }));
            subscriptions.insert(storage->sourceInstances()
                                     ->publisher(Followed::pick(followed.sources, i, 40))
                                     .map([](const auto& source) { return source ? source->volume : 0.0; })
                                     .removeDuplicates()
                                     .sink([this](double volume) { seen += volume; }));
        }
        for (int i = 0; i < 10; ++i)
            subscriptions.insert(storage->rooms()->publisher(Followed::pick(followed.rooms, i, 10)).sink(
                [this](const auto& room) { seen += room ? room->nodraIdentifiers.size() : 0; }));
        for (int i = 0; i < 5; ++i) {
            subscriptions.insert(storage->snapshotPublisher().sink(
                [this](const AccountStorage::Snapshot& snapshot) { seen += snapshot.rooms.size(); }));
            subscriptions.insert(storage->userInfoPublisher().sink([this](const auto& info) { seen += info ? 1 : 0; }));
        }
        QCoreApplication::processEvents();
    }
};

struct AnchorSide {
    PlainState state;
    std::vector<std::function<void(const PlainState&)>> subscribers;
    std::vector<double> volumes = std::vector<double>(40, -1);
    double seen = 0;

    AnchorSide(const Update& first, const Followed& followed) : state(plainState(first))
    {
        for (int i = 0; i < 40; ++i) {
            subscribers.push_back([this, serial = Followed::pick(followed.nodras, i, 40)](const PlainState& state) {
                const auto* nodra = find(state.nodras, serial);
                seen += nodra ? nodra->heightLayer : 0;
            });
            subscribers.push_back([this, i, source = Followed::pick(followed.sources, i, 40)](const PlainState& state) {
                const auto* instance = find(state.sourceInstances, source);
                const double volume = instance ? instance->volume : 0.0;
                if (volume != volumes[std::size_t(i)]) {
                    volumes[std::size_t(i)] = volume;
                    seen += volume;
                }
            });
        }
        for (int i = 0; i < 10; ++i)
            subscribers.push_back([this, room = Followed::pick(followed.rooms, i, 10)](const PlainState& state) {
                const auto* found = find(state.rooms, room);
                seen += found ? found->nodraIdentifiers.size() : 0;
            });
        for (int i = 0; i < 5; ++i) {
            subscribers.push_back([this](const PlainState& state) { seen += double(state.rooms.size()); });
            subscribers.push_back([this](const PlainState&) { seen += 1; });
        }
    }

    void replace(PlainState next)
    {
        state = std::move(next); // the old tree is freed here
        for (const auto& subscriber : subscribers)
            subscriber(state);
    }
};

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Per-room medians of the sizes run so far, by scale in percent.
std::map<int, double>& perRoomByScale()
{
    static std::map<int, double> figures;
    return figures;
}

void BM_ReplaceTreeAgainstPlainMaps(benchmark::State& state)
{
    const int percent = int(state.range(0));
    BenchMemory::resetPeak();
    const QByteArray text = TestSupport::PlaceTreeGenerator::generate(optionsAt(percent / 100.0));
    const auto tree = JSON::decode<OlvaneCloud::Types::Places>(text);
    const Update first = Storage::BackingManager::update(tree);
    const Followed followed(first);
    const double rooms = double(first.rooms.replacement()->size());

    OurSide ours(first, followed);
    AnchorSide anchor(first, followed);

    std::vector<double> publishTimes, totalTimes, anchorTimes;
    bool anchorFirst = false;
    int round = 0;
    const auto oneRound = [&](bool record) {
        // Fresh collections of the same tree for each side, as a backing hands over.
        const Update update = Storage::BackingManager::update(tree);
        PlainState plain = plainState(update);
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == anchorFirst) {
                const auto start = Clock::now();
                anchor.replace(std::move(plain));
                const auto end = Clock::now();
                if (record)
                    anchorTimes.push_back(milliseconds(end - start));
            } else {
                const auto start = Clock::now();
                ours.storage->apply(update);
                const auto published = Clock::now();
                QCoreApplication::processEvents(); // the turn that lets the old tree go
                const auto end = Clock::now();
                if (record) {
                    publishTimes.push_back(milliseconds(published - start));
                    totalTimes.push_back(milliseconds(end - start));
                }
            }
        }
        anchorFirst = !anchorFirst;
        ++round;
    };
    for (int warmUp = 0; warmUp < warmUpRounds; ++warmUp)
        oneRound(false);
    for (auto _ : state) {
        oneRound(true);
        state.SetIterationTime(totalTimes.back() / 1000);
    }
    benchmark::DoNotOptimize(ours.seen);
    benchmark::DoNotOptimize(anchor.seen);

    const double publish = median(publishTimes);
    const double total = median(totalTimes);
    const double plain = median(anchorTimes);
    state.counters["rooms"] = rooms;
    state.counters["entities"] = double(ours.storage->places()->identifiers().size()
                                        + ours.storage->rooms()->identifiers().size()
                                        + ours.storage->nodras()->identifiers().size()
                                        + ours.storage->sourceInstances()->identifiers().size());
    state.counters["subscribers"] = double(ours.subscriptions.size());
    state.counters["publish_ms"] = publish;
    state.counters["total_ms"] = total;
    state.counters["anchor_ms"] = plain;
    state.counters["ratio_publish"] = publish / plain;
    state.counters["ratio_total"] = total / plain;
    state.counters["total_us_per_room"] = 1000 * total / rooms;
    state.counters["peak_MiB"] = BenchMemory::peakResidentMiB();
    perRoomByScale()[percent] = total / rooms;
    if (percent != 100 && perRoomByScale().count(100))
        state.counters["per_room_vs_1x"] = (total / rooms) / perRoomByScale()[100];
}

BENCHMARK(BM_ReplaceTreeAgainstPlainMaps)
    ->ArgName("percent_of_default_tree")
    ->Arg(25)
    ->Arg(100)
    ->Arg(400)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

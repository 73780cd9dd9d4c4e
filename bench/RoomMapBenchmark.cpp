// The room map under model publications: a room of 50, 200 or 800 speakers (the
// argument) whose every record changes in one publication of the account model,
// timed from the publication to the end of the map's repaint, and bursts of 100 such
// publications within one turn of the event loop, timed to the repaint after them,
// with the repaints and map updates counted (the goal: one of each per burst). Each
// size builds its own windows and models and reports its peak resident memory; the
// single publication also reports its time per speaker against that at 200.
//
// The anchor is the same map as a Qt developer would write it without our controller:
// a plain widget that paints the circle and a ring-and-dot marker per speaker in
// paintEvent, keeps each speaker's position from that speaker's record publisher
// (the same publishers and the same position arithmetic) and calls update() on every
// delivery, leaving the merging of repaints to Qt's own update coalescing. Both sides
// are windows of the same size on the same offscreen platform, each over its own
// account model fed the same records, so each publication reaches only one side;
// they take turns within one loop, in an order that rotates from round to round,
// after warm-up rounds, and repaint into their own backing store; medians are
// reported. Timing ends when the side's widget has received its paint event and the
// event loop has nothing more to do for that turn; the loop sleeps until events
// come, it does not spin. The map's debug log line stays on (the
// application's default level), sunk into a counting handler.
//
// The map also follows the room's session (for its connection state; the room
// session's watcher gathers the member records of each publication of the speakers
// and republishes the members once, on a later turn) and
// asks the speaker-session vendor for each speaker's session (sessions follow their
// speaker's address and take the newest one of each turn on a later turn). In the
// application both exist whenever a room is shown, whatever draws it, so a third
// side, the anchor over an account that holds the same room session and the same 200
// speaker sessions, shows how much of the difference they take.

#include "Nodras/RoomMapView.h"
#include "Nodras/RoomMapViewController.h"

#include "Geometry/InterfacePosition.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Shared/Accounts/Account.h"
#include "logging/LogHandler.h"
#include "logging/Logger.h"

#include "../tests/app/AccountTestHarness.h"
#include "helpers/ResidentMemory.h"

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int burstSize = 100;
constexpr int warmUpRounds = 3;
const QSize windowSize(800, 800);

std::atomic<int> mapUpdateLines{0};

class CountingHandler final : public Logging::LogHandler {
public:
    CountingHandler() { setLogLevel(Logging::Level::debug); }
    void log(Logging::Level, const QString& message, const Logging::Metadata&, const char*, const char*, const char*,
             int) override
    {
        if (message.startsWith(u"Update using nodras: "))
            ++mapUpdateLines;
        benchmark::DoNotOptimize(message.size());
    }
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) : widget(widget) { widget->installEventFilter(this); }
    QWidget* widget;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

using Serial = Storage::Nodra::SerialNumber;

// The room and its speakers; the generation moves every speaker.
Storage::AccountStorage::Update roomUpdate(int generation, int speakerCount)
{
    QSet<Serial> serials;
    QHash<Serial, Storage::Nodra> nodras;
    for (int index = 0; index < speakerCount; ++index) {
        const Serial serial(u"NDR%1"_s.arg(index, 4, 10, QLatin1Char('0')));
        serials.insert(serial);
        NodraGeometry::PhysicalPosition position;
        const double angle = 2 * M_PI * index / speakerCount + generation * 0.01;
        const double distance = 0.3 + 0.6 * ((index * 37) % 100) / 100.0;
        position.x = distance * std::cos(angle);
        position.y = distance * std::sin(angle);
        nodras.insert(serial, Storage::Nodra(std::nullopt, serial, Storage::PlaceIdentifier(u"place-1"_s),
                                             Storage::RoomIdentifier(u"room-1"_s), QDateTime(), std::nullopt,
                                             std::nullopt, Storage::Nodra::Role::secondary, true, std::nullopt,
                                             std::nullopt, true, std::nullopt, position, 0, true, true));
    }
    const Storage::Room room(Storage::Room::Identifier(u"room-1"_s), Storage::PlaceIdentifier(u"place-1"_s),
                             u"Hall"_s, {}, std::nullopt, serials, {}, std::nullopt);
    Storage::AccountStorage::Update update;
    update.rooms = decltype(update.rooms)::replace({{room.identifier(), room}});
    update.nodras = decltype(update.nodras)::replace(nodras);
    return update;
}

// The anchor: the room drawn by a plain widget that keeps each speaker's interface
// position from that speaker's record publisher and asks for a repaint (update())
// on every delivery, leaving the merging of repaints to Qt.
class PlainMap : public QWidget {
public:
    PlainMap(const Storage::AccountStorage& storage, const QSet<Serial>& serials)
    {
        resize(windowSize);
        for (const Serial& serial : serials) {
            subscriptions.insert(storage.nodras()->publisher(serial).sink(
                [this, serial](const std::optional<Storage::Nodra>& nodra) {
                    if (nodra)
                        positions.insert(serial, NodraGeometry::InterfacePosition::from(
                                                     nodra->position, NodraGeometry::PhysicalReferenceCircle::unit()));
                    else
                        positions.remove(serial);
                    update();
                }));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), QColor(0xf6, 0xf7, 0xf9));
        const double side = std::min(width(), height()) - 40;
        const QPointF centre(width() / 2.0, height() / 2.0);
        painter.setPen(QPen(QColor(0xb4, 0xbc, 0xc6), 1));
        painter.setBrush(QColor(0xe8, 0xec, 0xf1));
        painter.drawEllipse(centre, side / 2, side / 2);
        const double radius = 0.85 * side / 2;
        const double marker = 0.2 * radius;
        const QColor ink(0x4a, 0x4f, 0x57);
        for (const auto& position : std::as_const(positions)) {
            const QPointF at = centre + QPointF(position.x * radius, -position.y * radius);
            painter.setPen(QPen(ink, std::max(1.0, marker * 0.12)));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(at, marker / 2 * 0.88, marker / 2 * 0.88);
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            painter.drawEllipse(at, marker * 0.2, marker * 0.2);
        }
    }

private:
    QHash<Serial, NodraGeometry::InterfacePosition> positions;
    Core::SubscriptionSet subscriptions;
};

struct Fixture {
    explicit Fixture(int speakerCount) : speakerCount(speakerCount)
    {
        ours = harness.signIn(u"session-ours"_s);
        anchorAccount = harness.signIn(u"session-anchor"_s);
        sessionsAccount = harness.signIn(u"session-anchor-sessions"_s);
        for (const auto& account : {ours, anchorAccount, sessionsAccount})
            account->userSession()->accountStorage()->apply(roomUpdate(0, speakerCount));
        map = std::make_unique<RoomMapViewController>(ours, Storage::Room::Identifier(u"room-1"_s));
        map->resize(windowSize);
        map->show();
        const auto& storage = *anchorAccount->userSession()->accountStorage();
        anchor = std::make_unique<PlainMap>(storage, storage.rooms()->elements().begin()->nodraIdentifiers);
        anchor->show();
        // The same anchor beside a speaker session per speaker, as the map keeps them.
        const auto& sessionsStorage = *sessionsAccount->userSession()->accountStorage();
        const QSet<Serial> serials = sessionsStorage.rooms()->elements().begin()->nodraIdentifiers;
        for (const Serial& serial : serials)
            sessionsAccount->userSession()->nodraSessions()->session(serial);
        roomConnection = sessionsAccount->userSession()->roomSessions()->session(Storage::Room::Identifier(u"room-1"_s))
                             ->isConnectedPublisher()
                             .sink([](const bool& connected) { benchmark::DoNotOptimize(connected); });
        anchorWithSessions = std::make_unique<PlainMap>(sessionsStorage, serials);
        anchorWithSessions->show();
        anchorWithSessionsPaints = std::make_unique<PaintCounter>(anchorWithSessions.get());
        mapPaints = std::make_unique<PaintCounter>(map->roomMapView());
        anchorPaints = std::make_unique<PaintCounter>(anchor.get());
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
    }

    const int speakerCount;
    AppTests::AccountHarness harness;
    std::shared_ptr<Account> ours;
    std::shared_ptr<Account> anchorAccount;
    std::shared_ptr<Account> sessionsAccount;
    std::unique_ptr<RoomMapViewController> map;
    std::unique_ptr<PlainMap> anchor;
    std::unique_ptr<PaintCounter> mapPaints;
    std::unique_ptr<PaintCounter> anchorPaints;
    std::unique_ptr<PlainMap> anchorWithSessions;
    std::unique_ptr<PaintCounter> anchorWithSessionsPaints;
    Core::Subscription roomConnection;
};

using Clock = std::chrono::steady_clock;

// Publishes `publications` generations into the storage and runs the event loop
// until the widget has painted and nothing is left pending; the elapsed time. The
// loop sleeps while it waits for events.
double publishAndRepaint(Storage::AccountStorage& storage, const PaintCounter& paints, int& generation,
                         int publications, int speakerCount, int& paintsSeen)
{
    std::vector<Storage::AccountStorage::Update> updates;
    for (int index = 0; index < publications; ++index)
        updates.push_back(roomUpdate(++generation, speakerCount));
    const int before = paints.paints;
    bool expired = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&expired] { expired = true; });
    const auto start = Clock::now();
    for (const auto& update : updates)
        storage.apply(update);
    limit.start(std::chrono::seconds(20));
    while (paints.paints == before && !expired)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (paints.paints == before)
        qFatal("no repaint within 20 s: %s %d paints, visible %d", paints.widget->metaObject()->className(),
               paints.paints, int(paints.widget->isVisible()));
    QCoreApplication::processEvents();
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    limit.stop();
    // Anything that still comes belongs to this burst.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    paintsSeen += paints.paints - before;
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Time per speaker of one publication, by speaker count, for the sizes run so far.
std::map<int, double>& perSpeakerBySize()
{
    static std::map<int, double> figures;
    return figures;
}

void run(benchmark::State& state, int publications)
{
    const int speakerCount = int(state.range(0));
    BenchMemory::resetPeak();
    const double residentBefore = BenchMemory::residentMiB();
    auto fixture = std::make_unique<Fixture>(speakerCount);
    Fixture& f = *fixture;
    // One timed side: its model, its widget's paint counter, and what it has seen.
    struct Side {
        Storage::AccountStorage& storage;
        const PaintCounter& paints;
        std::vector<double> times;
        int generation = 0;
        int paintsSeen = 0;
    };
    Side sides[] = {
        {*f.ours->userSession()->accountStorage(), *f.mapPaints, {}},
        {*f.anchorAccount->userSession()->accountStorage(), *f.anchorPaints, {}},
        {*f.sessionsAccount->userSession()->accountStorage(), *f.anchorWithSessionsPaints, {}},
    };
    Side& ourSide = sides[0];
    Side& anchorSide = sides[1];
    Side& sessionsSide = sides[2];
    int linesBefore = mapUpdateLines;
    int round = 0;
    const auto oneRound = [&](bool record) {
        // The three sides take turns; who goes first rotates.
        for (int turn = 0; turn < 3; ++turn) {
            Side& side = sides[(turn + round) % 3];
            const double time = publishAndRepaint(side.storage, side.paints, side.generation, publications,
                                                  speakerCount, side.paintsSeen);
            if (record)
                side.times.push_back(time);
        }
        ++round;
    };
    for (int warmUp = 0; warmUp < warmUpRounds; ++warmUp)
        oneRound(false);
    for (Side& side : sides)
        side.paintsSeen = 0;
    linesBefore = mapUpdateLines;
    for (auto _ : state) {
        oneRound(true);
        state.SetIterationTime(ourSide.times.back() / 1000);
    }
    const double rounds = double(ourSide.times.size());
    const double ours = median(ourSide.times);
    state.counters["speakers"] = speakerCount;
    state.counters["map_median_ms"] = ours;
    state.counters["anchor_median_ms"] = median(anchorSide.times);
    state.counters["ratio"] = ours / median(anchorSide.times);
    state.counters["anchor_with_sessions_median_ms"] = median(sessionsSide.times);
    state.counters["ratio_to_anchor_with_sessions"] = ours / median(sessionsSide.times);
    state.counters["map_repaints_per_round"] = ourSide.paintsSeen / rounds;
    state.counters["anchor_repaints_per_round"] = anchorSide.paintsSeen / rounds;
    state.counters["map_updates_per_round"] = (mapUpdateLines - linesBefore) / rounds;
    state.counters["peak_MiB"] = BenchMemory::peakResidentMiB();
    state.counters["peak_over_start_MiB"] = BenchMemory::peakResidentMiB() - residentBefore;
    if (publications == 1) {
        perSpeakerBySize()[speakerCount] = ours / speakerCount;
        if (speakerCount != 200 && perSpeakerBySize().count(200)) {
            state.counters["time_vs_200_speakers"] = ours / (perSpeakerBySize()[200] * 200);
            state.counters["per_speaker_vs_200"] = (ours / speakerCount) / perSpeakerBySize()[200];
        }
    }
    fixture.reset();
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void BM_PublicationToRepaint(benchmark::State& state)
{
    run(state, 1);
}

void BM_HundredPublicationsInOneTurn(benchmark::State& state)
{
    run(state, burstSize);
}

// Fixed rounds: each run of a size builds that size's windows and models once.
BENCHMARK(BM_PublicationToRepaint)
    ->ArgName("speakers")
    ->Arg(50)
    ->Arg(200)
    ->Arg(800)
    ->Iterations(25)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HundredPublicationsInOneTurn)
    ->ArgName("speakers")
    ->Arg(50)
    ->Arg(200)
    ->Arg(800)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Logging::LoggingSystem::bootstrap([](const QString&) { return std::make_unique<CountingHandler>(); });
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The room map under model publications: a room of 200 speakers whose every record
// changes in one publication of the account model, timed from the publication to the
// end of the map's repaint, and bursts of 100 such publications within one turn of
// the event loop, timed to the repaint after them, with the repaints and map updates
// counted (the goal: one of each per burst).
//
// The anchor is the same map as a Qt developer would write it without our controller:
// a plain widget that paints the circle and a ring-and-dot marker per speaker in
// paintEvent, keeps each speaker's position from that speaker's record publisher
// (the same publishers and the same position arithmetic) and calls update() on every
// delivery, leaving the merging of repaints to Qt's own update coalescing. Both sides
// are windows of the same size on the same offscreen platform, each over its own
// account model fed the same records, so each publication reaches only one side;
// they alternate within one loop and repaint into their own backing store. Timing
// ends when the side's widget has received its paint event and the event loop has
// nothing more to do for that turn. The map's debug log line stays on (the
// application's default level), sunk into a counting handler.
//
// The map also follows the room's session (for its connection state; the room
// session re-follows every member's record on each publication of the rooms) and
// asks the speaker-session vendor for each speaker's session (sessions follow their
// speaker's record and take each delivery on a later turn of the main thread). In the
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

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int speakerCount = 200;
constexpr int burstSize = 100;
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
Storage::AccountStorage::Update roomUpdate(int generation)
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
    Fixture()
    {
        ours = harness.signIn(u"session-ours"_s);
        anchorAccount = harness.signIn(u"session-anchor"_s);
        sessionsAccount = harness.signIn(u"session-anchor-sessions"_s);
        for (const auto& account : {ours, anchorAccount, sessionsAccount})
            account->userSession()->accountStorage()->apply(roomUpdate(0));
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
// until the widget has painted and nothing is left pending; the elapsed time.
double publishAndRepaint(Storage::AccountStorage& storage, const PaintCounter& paints, int& generation,
                         int publications, int& paintsSeen)
{
    std::vector<Storage::AccountStorage::Update> updates;
    for (int index = 0; index < publications; ++index)
        updates.push_back(roomUpdate(++generation));
    const int before = paints.paints;
    const auto start = Clock::now();
    for (const auto& update : updates)
        storage.apply(update);
    const auto limit = start + std::chrono::seconds(10);
    while (paints.paints == before && Clock::now() < limit)
        QCoreApplication::processEvents();
    if (paints.paints == before)
        qFatal("no repaint within 10 s: %s %d paints, visible %d", paints.widget->metaObject()->className(), paints.paints, int(paints.widget->isVisible()));
    QCoreApplication::processEvents();
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

std::unique_ptr<Fixture>& fixtureStorage()
{
    static std::unique_ptr<Fixture> made;
    return made;
}

Fixture& fixture()
{
    if (!fixtureStorage())
        fixtureStorage() = std::make_unique<Fixture>();
    return *fixtureStorage();
}

void run(benchmark::State& state, int publications)
{
    Fixture& f = fixture();
    auto& ourStorage = *f.ours->userSession()->accountStorage();
    auto& anchorStorage = *f.anchorAccount->userSession()->accountStorage();
    auto& sessionsStorage = *f.sessionsAccount->userSession()->accountStorage();
    std::vector<double> ourTimes, anchorTimes, sessionsTimes;
    int ourGeneration = 0, anchorGeneration = 0, sessionsGeneration = 0;
    int ourPaints = 0, anchorPaints = 0, sessionsPaints = 0;
    const int linesBefore = mapUpdateLines;
    for (auto _ : state) {
        ourTimes.push_back(publishAndRepaint(ourStorage, *f.mapPaints, ourGeneration, publications, ourPaints));
        anchorTimes.push_back(
            publishAndRepaint(anchorStorage, *f.anchorPaints, anchorGeneration, publications, anchorPaints));
        sessionsTimes.push_back(publishAndRepaint(sessionsStorage, *f.anchorWithSessionsPaints, sessionsGeneration,
                                                  publications, sessionsPaints));
        state.SetIterationTime(ourTimes.back() / 1000);
    }
    const double rounds = double(ourTimes.size());
    state.counters["map_median_ms"] = median(ourTimes);
    state.counters["anchor_median_ms"] = median(anchorTimes);
    state.counters["ratio"] = median(ourTimes) / median(anchorTimes);
    state.counters["anchor_with_sessions_median_ms"] = median(sessionsTimes);
    state.counters["ratio_to_anchor_with_sessions"] = median(ourTimes) / median(sessionsTimes);
    state.counters["map_repaints_per_round"] = ourPaints / rounds;
    state.counters["anchor_repaints_per_round"] = anchorPaints / rounds;
    state.counters["map_updates_per_round"] = (mapUpdateLines - linesBefore) / rounds;
}

void BM_PublicationToRepaint(benchmark::State& state)
{
    run(state, 1);
}

void BM_HundredPublicationsInOneTurn(benchmark::State& state)
{
    run(state, burstSize);
}

BENCHMARK(BM_PublicationToRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HundredPublicationsInOneTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
    fixtureStorage().reset();
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}

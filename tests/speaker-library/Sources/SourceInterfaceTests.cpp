/*
 * Tests the base SourceInterface, which every source control derives from: its starting values,
 * commands that do nothing, identity-based equality and hashing, and the order in which a write is
 * published and stored. WrittenSource writes a property directly, the way a working subclass
 * would. DeliveryCounter drops each publisher's first delivery and counts everything after it.
 */
#include "Sources/SourceInterface.h"

#include "TestSupport.h"

#include <QHash>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A source whose state a test writes, as a working source control would.
class WrittenSource : public SourceInterface {
public:
    // Assigning the protected property is enough to publish it, as the write test below shows.
    void writeVolume(double volume) { m_volume = volume; }
};

// Counts the deliveries of every publisher after the first (current) one.
struct DeliveryCounter {
    explicit DeliveryCounter(const SourceInterface& source)
    {
        // Each publisher's current value is dropped on subscribing, so count rises only on later
        // changes.
        follow(source.needsAuthenticationPublisher());
        follow(source.volumePublisher());
        follow(source.isMutedPublisher());
        follow(source.isPlayingPublisher());
        follow(source.canPlayPausePublisher());
        follow(source.canSkipToPreviousPublisher());
        follow(source.canSkipToNextPublisher());
        follow(source.artistPublisher());
        follow(source.albumPublisher());
        follow(source.titlePublisher());
        follow(source.durationPublisher());
        follow(source.positionPublisher());
        follow(source.canSeekPublisher());
    }
    template <typename T>
    void follow(const Core::Publisher<T>& publisher)
    {
        subscriptions.insert(publisher.dropFirst().sink([this](const T&) { ++count; }));
    }
    int count = 0;
    Core::SubscriptionSet subscriptions;
};

} // namespace

TEST(SourceInterface, StartsWithNothingPlayingAndCommandsChangeNothing)
{
    SourceInterface source;
    EXPECT_EQ(source.volume(), 0.0);
    EXPECT_FALSE(source.needsAuthentication() || source.isMuted() || source.isPlaying() || source.canPlayPause()
                 || source.canSkipToPrevious() || source.canSkipToNext() || source.canSeek());
    EXPECT_FALSE(source.artist() || source.album() || source.title() || source.duration() || source.position());

    std::vector<double> volumes;
    Core::Subscription subscription = source.volumePublisher().sink([&](double volume) { volumes.push_back(volume); });
    EXPECT_EQ(volumes, std::vector<double> { 0.0 });

    DeliveryCounter counter(source);
    // None of these base commands publishes anything or changes a value.
    source.activate();
    source.deactivate();
    source.setVolume(0.8);
    source.mute();
    source.unmute();
    source.play();
    source.pause();
    source.skipToPrevious();
    source.skipToNext();
    source.setStemPositions({ { Storage::SourceInstance::Position::Key::center, {} } });
    TestSupport::processEvents();
    EXPECT_EQ(counter.count, 0);
    EXPECT_EQ(source.volume(), 0.0);
}

TEST(SourceInterface, EqualOnlyToItself)
{
    // Two default-built instances hold equal values but are still unequal: equality and hashing go
    // by identity.
    SourceInterface first;
    SourceInterface second;
    EXPECT_TRUE(first == first);
    EXPECT_FALSE(first == second);
    EXPECT_EQ(qHash(first), qHash(first));
    EXPECT_NE(qHash(first), qHash(second));
}

TEST(SourceInterface, EveryWriteIsPublishedBeforeItReadsBack)
{
    WrittenSource source;
    std::vector<std::pair<double, double>> seen; // delivered, read during delivery
    Core::Subscription subscription = source.volumePublisher().dropFirst().sink(
        [&](double volume) { seen.emplace_back(volume, source.volume()); });
    source.writeVolume(0.5);
    source.writeVolume(0.5);
    // During delivery of the first 0.5 the getter still reads 0.0, so the value is published
    // before it is stored. Writing the same 0.5 again is delivered again.
    EXPECT_EQ(seen, (std::vector<std::pair<double, double>> { { 0.5, 0.0 }, { 0.5, 0.5 } }));
    EXPECT_EQ(source.volume(), 0.5);
}

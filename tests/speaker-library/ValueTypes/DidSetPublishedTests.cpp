/*
 * Checks a value holder whose publisher sends the current value to each new subscriber and then
 * one value per assignment, setWrappedValue or modify call. The value is stored before it is
 * delivered. Equal values are sent again. modify delivers exactly once even when its closure
 * throws, and any changes made before the throw are kept.
 */
#include "ValueTypes/DidSetPublished.h"

#include <QString>

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {
struct Pair {
    int first = 0;
    QString second;
    bool operator==(const Pair&) const = default;
};
} // namespace

TEST(DidSetPublishedTests, DeliversEveryWriteAfterStoringIt)
{
    DidSetPublished<int> holder(1);
    std::vector<std::pair<int, int>> seen; // delivered value, value read during delivery
    // The sink reads the holder back during delivery, so each pair shows whether the value was
    // already stored.
    auto subscription = holder.publisher().sink([&](int value) { seen.emplace_back(value, holder.wrappedValue()); });
    holder = 2;
    holder = 2; // equal values are delivered too
    holder.setWrappedValue(3);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {2, 2}, {3, 3}}));
    EXPECT_EQ(holder.wrappedValue(), 3);
    EXPECT_EQ(holder.projectedValue().value(), 3);
}

TEST(DidSetPublishedTests, LateSubscriberStartsWithTheLatestValue)
{
    DidSetPublished<int> holder(0);
    holder = 1;
    holder = 2;
    holder = 3;
    std::vector<int> seen;
    auto subscription = holder.publisher().sink([&](int value) { seen.push_back(value); });
    holder = 4;
    // Earlier writes are not replayed: only 3, the value current at subscription, and then 4.
    EXPECT_EQ(seen, (std::vector<int>{3, 4}));
}

TEST(DidSetPublishedTests, ModifyInPlaceIsOneWriteAlsoWhenLeftEarly)
{
    DidSetPublished<Pair> holder(Pair{1, QStringLiteral("a")});
    std::vector<Pair> seen;
    auto subscription = holder.publisher().sink([&](const Pair& value) { seen.push_back(value); });
    holder.modify([](Pair& value) {
        value.first = 2;
        value.second = QStringLiteral("b");
    });
    EXPECT_THROW(holder.modify([](Pair& value) {
        value.first = 3;
        throw std::runtime_error("left early");
    }),
                 std::runtime_error);
    // The throwing modify still delivered {3, "b"} once: first had been changed, second kept its
    // earlier value, and then the exception reached EXPECT_THROW.
    EXPECT_EQ(seen, (std::vector<Pair>{{1, "a"}, {2, "b"}, {3, "b"}}));
    EXPECT_EQ(holder.wrappedValue(), (Pair{3, "b"}));
}

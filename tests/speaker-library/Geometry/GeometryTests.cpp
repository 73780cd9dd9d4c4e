#include "Geometry/AudioPosition.h"
#include "Geometry/InterfacePosition.h"
#include "Geometry/PhysicalPosition.h"
#include "Geometry/PhysicalReferenceCircle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace NodraGeometry;

namespace {

constexpr double tolerance = 1e-12;

void expectNear(const AudioPosition& actual, double x, double y, double rotation)
{
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
    EXPECT_NEAR(actual.rotation.degrees, rotation, tolerance);
}

void expectNear(const InterfacePosition& actual, double x, double y, double rotation)
{
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
    EXPECT_NEAR(actual.rotation.degrees, rotation, tolerance);
}

} // namespace

TEST(AngleTests, RadiansViewAndArithmeticNeverWrap)
{
    EXPECT_DOUBLE_EQ(Angle(180).radians(), std::numbers::pi);
    Angle angle;
    angle.setRadians(std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(angle.degrees, 90);
    EXPECT_DOUBLE_EQ(Angle::fromRadians(std::numbers::pi).degrees, 180);

    EXPECT_EQ((Angle(300) + Angle(90)).degrees, 390);
    EXPECT_EQ((Angle(10) - Angle(100)).degrees, -90);
    EXPECT_EQ((-Angle(45)).degrees, -45);
    angle = Angle(350);
    angle += Angle(20);
    EXPECT_EQ(angle.degrees, 370);
    EXPECT_NEAR(Angle(90).sin(), 1, tolerance);
    EXPECT_NEAR(Angle(90).cos(), 0, tolerance);
}

TEST(AngleTests, NegativeZeroEqualsAndHashesAsZero)
{
    EXPECT_EQ(Angle(0.0), Angle(-0.0));
    EXPECT_EQ(qHash(Angle(0.0), 7), qHash(Angle(-0.0), 7));
    EXPECT_NE(Angle(std::numeric_limits<double>::quiet_NaN()), Angle(std::numeric_limits<double>::quiet_NaN()));
}

TEST(GeometryTests, WorkedExampleBothWays)
{
    const PhysicalReferenceCircle circle{1, 2, 2, Angle(90)};
    const PhysicalPosition physical{3, 2, 1.5, Angle(100)};

    const AudioPosition audio = AudioPosition::from(physical, circle);
    expectNear(audio, 0, -1, 10);
    expectNear(InterfacePosition::from(physical, circle), 1, 0, 100);

    const PhysicalPosition back = PhysicalPosition::from(audio, circle);
    EXPECT_NEAR(back.x, 3, tolerance);
    EXPECT_NEAR(back.y, 2, tolerance);
    EXPECT_EQ(back.z, 0);
    EXPECT_NEAR(back.rotation.degrees, 100, tolerance);

    const PhysicalPosition fromInterface = PhysicalPosition::from(InterfacePosition::from(audio), circle);
    EXPECT_NEAR(fromInterface.x, 3, tolerance);
    EXPECT_NEAR(fromInterface.y, 2, tolerance);
    EXPECT_NEAR(fromInterface.rotation.degrees, 100, tolerance);
}

TEST(GeometryTests, UnitCircleKeepsCoordinates)
{
    const PhysicalPosition physical{0.25, -3, 2, Angle(-45)};
    const AudioPosition audio = AudioPosition::from(physical, PhysicalReferenceCircle::unit());
    EXPECT_EQ(audio, (AudioPosition{0.25, -3, Angle(-45)}));
    EXPECT_EQ(InterfacePosition::from(audio), (InterfacePosition{3, 0.25, Angle(45)}));
}

TEST(GeometryTests, QuarterTurnRoundTripsExactlyWithoutWrapping)
{
    const InterfacePosition interface{0.3, -0.7, Angle(300)};
    const AudioPosition audio = AudioPosition::from(interface);
    EXPECT_EQ(audio.rotation.degrees, 210);
    EXPECT_EQ(InterfacePosition::from(audio), interface);
    EXPECT_EQ(InterfacePosition::from(AudioPosition{0, 0, Angle(300)}).rotation.degrees, 390);
}

TEST(GeometryTests, CircleEqualityCoversEveryField)
{
    const PhysicalReferenceCircle circle{1, 2, 3, Angle(0)};
    EXPECT_EQ(circle, (PhysicalReferenceCircle{1, 2, 3, Angle(0)}));
    EXPECT_NE(circle, (PhysicalReferenceCircle{1, 2, 3, Angle(360)}));
    EXPECT_NE(circle, (PhysicalReferenceCircle{1, 2, 4, Angle(0)}));
    EXPECT_NE(circle, (PhysicalReferenceCircle{0, 2, 3, Angle(0)}));
    EXPECT_EQ(PhysicalReferenceCircle::unit(), (PhysicalReferenceCircle{0, 0, 1, Angle(0)}));
}

// A radius of 0, below 0 or not finite would give infinite or NaN positions;
// such a circle normalises like the unit circle instead.
TEST(GeometryTests, UnusableRadiusFallsBackToUnitCircle)
{
    const PhysicalPosition physical{2, -1, 0, Angle(30)};
    const AudioPosition expected = AudioPosition::from(physical, PhysicalReferenceCircle::unit());
    for (double radius : {0.0, -0.0, -2.0, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(radius);
        const PhysicalReferenceCircle circle{5, 5, radius, Angle(90)};
        EXPECT_FALSE(circle.hasUsableRadius());
        const AudioPosition audio = AudioPosition::from(physical, circle);
        EXPECT_EQ(audio, expected);
        EXPECT_TRUE(std::isfinite(audio.x) && std::isfinite(audio.y));
        EXPECT_EQ(PhysicalPosition::from(audio, circle), (PhysicalPosition{2, -1, 0, Angle(30)}));
    }
    EXPECT_TRUE((PhysicalReferenceCircle{0, 0, 0.001, Angle(0)}).hasUsableRadius());
}

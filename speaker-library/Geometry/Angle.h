#pragma once

#include <cstddef>

namespace NodraGeometry {

// An angle in degrees, never wrapped into a range: 390 stays 390.
struct Angle {
    double degrees = 0;

    constexpr Angle() = default;
    constexpr explicit Angle(double degrees) : degrees(degrees) {}
    static Angle fromDegrees(double degrees) { return Angle(degrees); }
    static Angle fromRadians(double radians);
    static constexpr Angle zero() { return Angle(); }

    double radians() const;
    void setRadians(double radians);

    double sin() const;
    double cos() const;

    Angle operator+(Angle other) const { return Angle(degrees + other.degrees); }
    Angle operator-(Angle other) const { return Angle(degrees - other.degrees); }
    Angle operator-() const { return Angle(-degrees); }
    Angle& operator+=(Angle other) { degrees += other.degrees; return *this; }
    Angle& operator-=(Angle other) { degrees -= other.degrees; return *this; }

    friend bool operator==(Angle a, Angle b) { return a.degrees == b.degrees; }
};

// Hash of a double by its bit pattern, -0 hashed as 0 (they compare equal).
size_t hashDouble(double value, size_t seed) noexcept;

size_t qHash(Angle angle, size_t seed = 0) noexcept;

} // namespace NodraGeometry

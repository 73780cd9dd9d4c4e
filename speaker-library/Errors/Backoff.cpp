/*
 * Computes the shared back-off. randomJitter yields per-thread jitter in milliseconds.
 * delaySeconds adds 2^retries ms to that jitter and clamps the total to the cap. describeSeconds
 * formats a delay for log lines, and sleepDuration turns it into the millisecond wait handed to
 * the sleep.
 */
#include "Errors/Backoff.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <random>

Backoff::Jitter Backoff::randomJitter()
{
    return [] {
        // thread_local gives each thread its own generator, seeded once from random_device.
        thread_local std::mt19937_64 generator{std::random_device{}()};
        // Closed interval [0, 1000].
        std::uniform_real_distribution<double> distribution(0.0, std::nextafter(1000.0, 2000.0));
        return distribution(generator);
    };
}

double Backoff::delaySeconds(qint64 retries, double jitterMilliseconds, double capSeconds)
{
    // retries is clamped to 2000 before the int cast. 2^2000 overflows to infinity, which the cap
    // then replaces. Example: 3 retries with 250 ms of jitter gives (8 + 250) / 1000 = 0.258 s.
    const double exponential = std::ldexp(1.0, static_cast<int>(std::min<qint64>(retries, 2000)));
    return std::min((exponential + jitterMilliseconds) / 1000.0, capSeconds);
}

QString Backoff::describeSeconds(double seconds)
{
    std::array<char, 64> buffer{};
    // Fixed format with no precision writes the shortest text that reads back as the same double.
    // If that fails, QString::number is used instead.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                            std::chars_format::fixed);
    QString text = error == std::errc() ? QString::fromLatin1(buffer.data(), end - buffer.data())
                                        : QString::number(seconds);
    if (!text.contains(u'.'))
        text += QLatin1String(".0");
    return text;
}

std::chrono::milliseconds Backoff::sleepDuration(double seconds)
{
    // Rounded: 1.001 s is 1000.9999... ms in binary.
    return std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0));
}

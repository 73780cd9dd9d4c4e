// One keystroke of a phone number through our formatter against libphonenumber's own
// as-you-type formatter fed the same digit, in one loop on one thread.
// Ours: the keystroke as a line edit drives its validator: validate() on the text
// with the new digit appended (edit script from the text before, partial format by
// replaying the template's script, caret script), then validate() once more on the
// rewritten text, as the line edit does after a rewrite.
// Anchor: AsYouTypeFormatter::InputDigit for the same digit, its result turned into
// the QString a field would show.
// Load: the ten digits of (201) 555-0123 typed into an empty US field, both sides
// starting afresh each pass. Counters: ours_ns and anchor_ns per keystroke and
// their ratio (goal: at most 2).

#include "Shared/PhoneNumberFormatter.h"

#include <QCoreApplication>

#include <phonenumbers/asyoutypeformatter.h>
#include <phonenumbers/phonenumberutil.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const char digits[] = "2015550123";
constexpr int digitCount = 10;

double nanoseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::nano>(duration).count();
}

void BM_KeystrokeAgainstAsYouTypeFormatter(benchmark::State& state)
{
    const std::unique_ptr<i18n::phonenumbers::AsYouTypeFormatter> anchor(
        i18n::phonenumbers::PhoneNumberUtil::GetInstance()->GetAsYouTypeFormatter("US"));
    Clock::duration ours{}, theirs{};
    QString lastOurs;
    QString lastTheirs;
    for (auto _ : state) {
        // A fresh field for each pass: its formatter has seen no text yet.
        AuthUI::PhoneNumberFormatter formatter(QStringLiteral("(201) 555-0123"), 1);
        anchor->Clear();
        QString field;
        std::string result;
        for (int index = 0; index < digitCount; ++index) {
            const auto t0 = Clock::now();
            QString proposed = field + QLatin1Char(digits[index]);
            int caret = static_cast<int>(proposed.size());
            formatter.validate(proposed, caret);
            int again = caret;
            formatter.validate(proposed, again);
            field = std::move(proposed);
            const auto t1 = Clock::now();
            anchor->InputDigit(digits[index], &result);
            QString shown = QString::fromStdString(result);
            const auto t2 = Clock::now();
            benchmark::DoNotOptimize(shown);
            lastTheirs = std::move(shown);
            ours += t1 - t0;
            theirs += t2 - t1;
        }
        lastOurs = field;
    }
    if (lastOurs != QStringLiteral("(201) 555-0123") || lastTheirs != QStringLiteral("(201) 555-0123"))
        state.SkipWithError("the two formatters did not end with the same text");
    const double keystrokes = double(state.iterations()) * digitCount;
    state.counters["ours_ns"] = nanoseconds(ours) / keystrokes;
    state.counters["anchor_ns"] = nanoseconds(theirs) / keystrokes;
    state.counters["ratio"] = nanoseconds(ours) / nanoseconds(theirs);
}

BENCHMARK(BM_KeystrokeAgainstAsYouTypeFormatter)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

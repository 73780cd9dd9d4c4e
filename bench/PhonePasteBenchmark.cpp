// Memory (and time) of a paste into a phone number field, by the paste's length.
// Ours: the formatter as the field's validator, the field holding "(201) 5" and n
// digits pasted after it: validate() on the pasted text (edit script test, template
// replay, caret script), as the line edit calls it.
// Anchor: libphonenumber's AsYouTypeFormatter for the same region fed the same text
// one character at a time, its result turned into the QString a field would show: a
// user of the library formatting a paste.
// Both sides run by turns on one thread, the order alternating; the first round is a
// warm-up. Each side's peak heap above where it started is counted by this
// program's own malloc (usable sizes), so the figures are exact bytes. Counters per
// length: ours_peak_KiB, anchor_peak_KiB, their ratio (it stays flat when both grow
// linearly with the paste), and each side's median time.

#include "Shared/PhoneNumberFormatter.h"

#include <QCoreApplication>

#include <phonenumbers/asyoutypeformatter.h>
#include <phonenumbers/phonenumberutil.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

#if !defined(__SANITIZE_ADDRESS__)
#define NODRA_COUNTS_HEAP 1

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> heapInUse{0};
std::atomic<long long> heapPeak{0};

void counted(void* block)
{
    if (!block)
        return;
    const long long now = heapInUse.fetch_add(static_cast<long long>(malloc_usable_size(block))) +
        static_cast<long long>(malloc_usable_size(block));
    long long peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

void uncounted(void* block)
{
    if (block)
        heapInUse.fetch_sub(static_cast<long long>(malloc_usable_size(block)));
}

} // namespace

extern "C" {
void* malloc(std::size_t size)
{
    void* block = __libc_malloc(size);
    counted(block);
    return block;
}
void* calloc(std::size_t count, std::size_t size)
{
    void* block = __libc_calloc(count, size);
    counted(block);
    return block;
}
void* realloc(void* old, std::size_t size)
{
    uncounted(old);
    void* block = __libc_realloc(old, size);
    counted(block ? block : (size == 0 ? nullptr : old));
    return block;
}
void free(void* block)
{
    uncounted(block);
    __libc_free(block);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    void* block = __libc_memalign(alignment, size);
    counted(block);
    return block;
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    void* block = memalign(alignment, size);
    if (!block)
        return 12; // ENOMEM
    *result = block;
    return 0;
}
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

const QString usTemplate = QStringLiteral("(201) 555-0123");
const QString typedBefore = QStringLiteral("(201) 5");

// Bytes of heap the work held at its peak above what was held before it.
template <typename Work>
long long peakHeapOf(Work&& work, double& milliseconds)
{
#ifdef NODRA_COUNTS_HEAP
    const long long before = heapInUse.load();
    heapPeak.store(before);
#endif
    const auto start = Clock::now();
    work();
    milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
#ifdef NODRA_COUNTS_HEAP
    return heapPeak.load() - before;
#else
    return 0;
#endif
}

double median(std::vector<double> values)
{
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void BM_PasteAgainstAsYouTypeFormatter(benchmark::State& state)
{
#ifndef NODRA_COUNTS_HEAP
    state.SkipWithError("the heap is not counted under the address sanitizer");
    return;
#endif
    const auto length = static_cast<qsizetype>(state.range(0));
    const QString pasted = typedBefore + QString(length - typedBefore.size(), u'7');
    const std::string pastedUTF8 = pasted.toStdString();

    const AuthUI::PhoneNumberFormatter formatter(usTemplate, 1);
    const auto ours = [&] {
        QString before = typedBefore;
        int position = int(before.size());
        formatter.validate(before, position);
        QString text = pasted;
        position = int(text.size());
        benchmark::DoNotOptimize(formatter.validate(text, position));
        if (text != QStringLiteral("(201) 577-7777"))
            state.SkipWithError("unexpected formatting");
    };
    const auto anchor = [&] {
        const std::unique_ptr<i18n::phonenumbers::AsYouTypeFormatter> asYouType(
            i18n::phonenumbers::PhoneNumberUtil::GetInstance()->GetAsYouTypeFormatter("US"));
        std::string result;
        for (const char character : pastedUTF8)
            asYouType->InputDigit(static_cast<char32_t>(character), &result);
        const QString shown = QString::fromStdString(result);
        benchmark::DoNotOptimize(shown.data());
    };

    long long oursPeak = 0;
    long long anchorPeak = 0;
    std::vector<double> ourTimes, anchorTimes;
    bool anchorFirst = true;
    bool warmedUp = false;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool runAnchor = (side == 0) == anchorFirst;
            double milliseconds = 0;
            const long long peak = runAnchor ? peakHeapOf(anchor, milliseconds) : peakHeapOf(ours, milliseconds);
            if (!warmedUp)
                continue;
            (runAnchor ? anchorTimes : ourTimes).push_back(milliseconds);
            (runAnchor ? anchorPeak : oursPeak) = std::max(runAnchor ? anchorPeak : oursPeak, peak);
        }
        if (!warmedUp) {
            warmedUp = true;
            continue;
        }
        anchorFirst = !anchorFirst;
    }
    if (ourTimes.empty())
        return;
    state.counters["ours_peak_KiB"] = double(oursPeak) / 1024;
    state.counters["anchor_peak_KiB"] = double(anchorPeak) / 1024;
    state.counters["peak_ratio"] = double(oursPeak) / double(anchorPeak);
    state.counters["ours_ms"] = median(ourTimes);
    state.counters["anchor_ms"] = median(anchorTimes);
}
BENCHMARK(BM_PasteAgainstAsYouTypeFormatter)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(32767)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The library's one-time start-up is no part of either side's figures.
    i18n::phonenumbers::PhoneNumberUtil::GetInstance();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "Core/CurrentValueSubject.h"
#include "Core/PassthroughSubject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One subscriber's view: calls are counted, and a call after cancel() returned is a fault.
struct Watch {
    std::atomic<bool> cancelReturned { false };
    std::atomic<int> calls { 0 };
    std::atomic<int>* lateCalls = nullptr;
    void called()
    {
        ++calls;
        if (cancelReturned.load())
            ++*lateCalls;
    }
};

} // namespace

TEST(PublisherThreads, NoDeliveryAfterCancelReturnsWhileOtherThreadsSend)
{
    Core::PassthroughSubject<int> subject;
    Core::CurrentValueSubject<int> current(0);
    std::atomic<bool> stop { false };
    std::atomic<bool> stopSending { false };
    std::atomic<int> lateCalls { 0 };
    std::atomic<long> subscriptions { 0 };
    std::atomic<long> deliveries { 0 };

    std::vector<std::thread> senders;
    for (int sender = 0; sender < 3; ++sender)
        senders.emplace_back([&, sender] {
            for (int i = 0; !stopSending.load(); ++i) {
                subject.send(i);
                if (i % 4 == sender)
                    current.send(i);
            }
        });

    // Subscribers that come and go on their own threads, through plain and chained
    // publishers, with handlers that take a little time.
    std::vector<std::thread> threads;
    for (int churner = 0; churner < 3; ++churner)
        threads.emplace_back([&, churner] {
            while (!stop.load()) {
                auto watch = std::make_shared<Watch>();
                watch->lateCalls = &lateCalls;
                auto handler = [watch, &deliveries](const int&) {
                    watch->called();
                    ++deliveries;
                    std::this_thread::yield();
                };
                Core::Subscription subscription;
                switch (churner) {
                case 0:
                    subscription = subject.publisher().sink(handler);
                    break;
                case 1:
                    subscription = current.publisher().map([](const int& v) { return v + 1; }).removeDuplicates().sink(handler);
                    break;
                default:
                    subscription = subject.publisher().merge(current.publisher()).filter([](const int& v) { return v % 2 == 0; }).sink(handler);
                    break;
                }
                std::this_thread::yield();
                subscription.cancel();
                watch->cancelReturned = true;
                ++subscriptions;
            }
        });

    // Subscribers that cancel themselves from inside their first delivery.
    threads.emplace_back([&] {
        while (!stop.load()) {
            struct Holder {
                Core::Subscription subscription;
                std::atomic<bool> ready { false };
                std::atomic<bool> cancelled { false };
            };
            auto holder = std::make_shared<Holder>();
            auto watch = std::make_shared<Watch>();
            watch->lateCalls = &lateCalls;
            holder->subscription = subject.publisher().sink([holder, watch](const int&) {
                watch->called();
                if (holder->ready.load() && !holder->cancelled.load()) {
                    holder->subscription.cancel();
                    watch->cancelReturned = true;
                    holder->cancelled = true;
                }
            });
            holder->ready = true;
            while (!holder->cancelled.load())
                std::this_thread::yield();
            ++subscriptions;
        }
    });

    std::this_thread::sleep_for(1s); // how long the threads race, not a wait for an effect
    stop = true;
    for (auto& thread : threads)
        thread.join();
    stopSending = true;
    for (auto& thread : senders)
        thread.join();

    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_GT(subscriptions.load(), 100);
    EXPECT_GT(deliveries.load(), 100);
    EXPECT_EQ(subject.subscriberCount(), 0u);
    EXPECT_EQ(current.subscriberCount(), 0u);
}

TEST(PublisherThreads, HandlersThatSendToTheirOwnSubjectWhileOthersSendDoNotDeadlock)
{
    Core::PassthroughSubject<int> subject;
    std::atomic<long> echoes { 0 };
    auto echo = subject.publisher().sink([&](const int& value) {
        if (value >= 0) {
            subject.send(-1);
            ++echoes;
        }
    });
    auto chained = subject.publisher().filter([](const int& v) { return v % 3 == 0; }).sink([&](const int& value) {
        if (value >= 0)
            subject.send(-3);
    });
    std::atomic<int> finished { 0 };
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 3; ++sender)
        senders.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
                subject.send(i);
            ++finished;
        });
    // A deadlock shows as senders that never finish; give them far more than enough time.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (finished.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (finished.load() < 3) {
        ADD_FAILURE() << "senders are stuck";
        std::abort();
    }
    for (auto& thread : senders)
        thread.join();
    EXPECT_EQ(echoes.load(), 60000);
}

#pragma once

// Fixtures of the set-up stack's tests: a fake central with one simulated speaker,
// and helpers that wait for callback results.

#include "Bluetooth/FakeCentral.h"
#include "Bluetooth/FakeGattPeripheral.h"
#include "Bluetooth/SimulatedSpeaker.h"
#include "Core/DetachedTask.h"
#include "Core/Result.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <QThread>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace SetupTest {

// Where a callback's outcome lands. Copies share it, and a callback that runs after
// the test is over writes into state that still exists.
template <typename T>
class Outcome {
public:
    std::function<void(Core::Result<T>)> callback()
    {
        return [state = m_state](Core::Result<T> received) {
            ++state->calls;
            state->result.emplace(std::move(received));
        };
    }
    bool arrived() const { return m_state->result.has_value(); }
    int calls() const { return m_state->calls; }
    bool wait() { return TestSupport::waitUntil([this] { return arrived(); }); }
    const Core::Result<T>& result() const { return *m_state->result; }
    decltype(auto) value() const { return m_state->result->value(); }
    bool succeeded() const { return arrived() && result().isSuccess(); }

    // The failure's case, if it failed with E.
    template <typename E>
    std::optional<typename E::Case> failure() const
    {
        if (!arrived() || result().isSuccess())
            return std::nullopt;
        try {
            std::rethrow_exception(result().error());
        } catch (const E& error) {
            return error.errorCase();
        } catch (...) {
            return std::nullopt;
        }
    }
    template <typename E>
    bool failedWith() const
    {
        if (!arrived() || result().isSuccess())
            return false;
        try {
            std::rethrow_exception(result().error());
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    struct State {
        std::optional<Core::Result<T>> result;
        int calls = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Captures log lines from before the first logger of the stack is made.
class SetupTestBase : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TestSupport::LogCapture::install()); }
    // Reports still queued belong to this test, not the next.
    void TearDown() override { TestSupport::processEvents(); }
};

// A powered-on central with one speaker in reach.
struct Radio {
    std::shared_ptr<TestSupport::FakeCentral> central = std::make_shared<TestSupport::FakeCentral>();
    std::shared_ptr<TestSupport::SimulatedSpeaker> speaker = std::make_shared<TestSupport::SimulatedSpeaker>();
    std::shared_ptr<TestSupport::FakeGattPeripheral> peripheral =
        TestSupport::FakeGattPeripheral::create(central, speaker);
};

// The PEM public key of a fresh key: "EC" with a curve name, or "X25519" and none.
inline QByteArray publicKeyPEMOfNewKey(const char* algorithm, const char* parameter)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, parameter);
    BIO* output = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(output, key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(output, &data);
    QByteArray pem(data, int(size));
    BIO_free(output);
    EVP_PKEY_free(key);
    return pem;
}

// Runs the coroutine on a thread of its own with its own event loop, while the
// main thread's loop runs; true when it ended within the time limit.
inline bool runOnWorkerThread(std::function<QCoro::Task<void>()> start)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    QThread worker;
    worker.start();
    QObject context;
    context.moveToThread(&worker);
    QMetaObject::invokeMethod(&context, [start, done] {
        Core::runDetached(
            [](std::function<QCoro::Task<void>()> start, std::shared_ptr<std::atomic<bool>> done) -> QCoro::Task<void> {
                co_await start();
                *done = true;
            }(start, done),
            [done](std::exception_ptr) { *done = true; });
    });
    const bool ended = TestSupport::waitUntil([&] { return done->load(); });
    worker.quit();
    worker.wait();
    return ended;
}

} // namespace SetupTest

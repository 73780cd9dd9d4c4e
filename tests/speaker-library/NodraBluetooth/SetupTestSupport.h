#pragma once

// Fixtures of the set-up stack's tests: a fake central with one simulated speaker,
// and helpers that wait for callback results.

#include "Bluetooth/FakeCentral.h"
#include "Bluetooth/FakeGattPeripheral.h"
#include "Bluetooth/SimulatedSpeaker.h"
#include "Core/Result.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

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

} // namespace SetupTest

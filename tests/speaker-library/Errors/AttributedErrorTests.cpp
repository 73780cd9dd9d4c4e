#include "Errors/AttributedError.h"
#include "Errors/BluetoothError.h"
#include "Errors/MQTTChannelError.h"
#include "Errors/URLError.h"

#include "LogCapture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const bool logCaptureInstalled = TestSupport::LogCapture::install();
const QString label = QStringLiteral("com.olvane.AttributedError");

class PermanentError : public AttributedError {
public:
    ErrorAttributes attributes() const override { return {}; }
    QString typeName() const override { return QStringLiteral("PermanentError"); }
};

class DecodingError : public Core::Error {
public:
    QString typeName() const override { return QStringLiteral("DecodingError"); }
    QString description() const override { return QStringLiteral("key \"id\" not found"); }
};

} // namespace

TEST(ErrorAttributes, SetAlgebraOverTheRawValue)
{
    const ErrorAttributes transient = ErrorAttributes::transient();
    const ErrorAttributes other(4);
    EXPECT_EQ(transient.rawValue(), 1u);
    EXPECT_TRUE(ErrorAttributes().isEmpty());
    EXPECT_EQ((ErrorAttributes{transient, other}).rawValue(), 5u);
    EXPECT_EQ(ErrorAttributes(5).unionWith(ErrorAttributes(2)).rawValue(), 7u);
    EXPECT_EQ(ErrorAttributes(5).intersection(ErrorAttributes(6)).rawValue(), 4u);
    EXPECT_EQ(ErrorAttributes(5).symmetricDifference(ErrorAttributes(6)).rawValue(), 3u);
    EXPECT_EQ(ErrorAttributes(7).subtracting(transient).rawValue(), 6u);
    EXPECT_TRUE(ErrorAttributes(5).contains(transient));
    EXPECT_FALSE(ErrorAttributes(4).contains(transient));
    EXPECT_TRUE(transient.isSubset(ErrorAttributes(5)));
    EXPECT_TRUE(ErrorAttributes(5).isSuperset(other));
    EXPECT_TRUE(transient.isDisjoint(other));

    ErrorAttributes set;
    EXPECT_TRUE(set.insert(transient));
    EXPECT_FALSE(set.insert(transient));
    EXPECT_EQ(set.remove(ErrorAttributes(3)), transient);
    EXPECT_EQ(set.remove(transient), std::nullopt);
    EXPECT_EQ(set, ErrorAttributes());
}

TEST(AttributedError, ConformingErrorsAnswerForThemselvesWithoutALogLine)
{
    ASSERT_TRUE(logCaptureInstalled);
    TestSupport::LogCapture log(label);
    const PermanentError permanent;
    EXPECT_EQ(attributedError(permanent), &permanent);
    EXPECT_FALSE(isTransient(permanent));
    const URLError timedOut(URLError::timedOut);
    EXPECT_EQ(attributedError(timedOut), &timedOut);
    EXPECT_TRUE(isTransient(std::make_exception_ptr(timedOut)));
    EXPECT_TRUE(log.entries().isEmpty());
}

TEST(AttributedError, PlatformKindsFollowTheirTables)
{
    struct Case {
        std::exception_ptr error;
        bool transient;
    };
    const std::vector<Case> cases = {
        {std::make_exception_ptr(URLError(URLError::timedOut)), true},
        {std::make_exception_ptr(URLError(URLError::networkConnectionLost)), true},
        {std::make_exception_ptr(URLError(URLError::notConnectedToInternet)), false},
        {std::make_exception_ptr(URLError(URLError::secureConnectionFailed)), false},
        {std::make_exception_ptr(URLError(URLError::cannotConnectToHost)), false},
        {std::make_exception_ptr(BluetoothError(-1)), false},
        {std::make_exception_ptr(BluetoothError(11)), false},
        {std::make_exception_ptr(BluetoothError(14)), false},
        {std::make_exception_ptr(MQTTChannelError::connectTimeout(std::chrono::seconds(10))), true},
        {std::make_exception_ptr(MQTTChannelError::connectTimeout(std::chrono::milliseconds(0))), true},
        {std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::alreadyClosed)), false},
        {std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::eof)), false},
    };
    for (const Case& c : cases) {
        EXPECT_NE(attributedError(c.error), nullptr);
        EXPECT_EQ(isTransient(c.error), c.transient);
    }
    const std::array<bool, 11> bluetoothTable = {true, false, false, true, false, false,
                                                 true, true, false, false, true};
    for (int code = 0; code < 11; ++code)
        EXPECT_EQ(isTransient(BluetoothError(code)), bluetoothTable[static_cast<std::size_t>(code)]) << code;
}

TEST(AttributedError, UnknownErrorsAreNotTransientAndNamedInADebugLineEachTime)
{
    TestSupport::LogCapture log(label);
    const auto decoding = std::make_exception_ptr(DecodingError());
    EXPECT_EQ(attributedError(decoding), nullptr);
    EXPECT_FALSE(isTransient(decoding));
    EXPECT_FALSE(isTransient(std::out_of_range("index")));

    const QList<TestSupport::LogEntry> entries = log.entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].level, Logging::Level::debug);
    EXPECT_EQ(entries[0].message, QStringLiteral("Unable to interpret as AttributedError: DecodingError"));
    EXPECT_EQ(entries[1].message, entries[0].message);
    EXPECT_EQ(entries[2].message, QStringLiteral("Unable to interpret as AttributedError: out_of_range"));
}

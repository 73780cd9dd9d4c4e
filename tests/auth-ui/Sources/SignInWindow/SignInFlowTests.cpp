/*
 * Runs the whole sign-in window against FakeCloud, a fake keychain and a log capture, once as a
 * sheet and once as a modal window. signIn plays the user through the phone step, the region
 * picker and the code step, and expectSignedIn then checks the result, the requests the cloud got,
 * the stored device key and the logs. The fixture declares its locale, keychain, log capture,
 * cloud and parent before the window, so they exist when it is made and are destroyed after it.
 */
#include "SignInWindow/CodeEntryViewController.h"
#include "SignInWindow/PhoneEntryViewController.h"
#include "SignInWindow/PhoneRegionViewController.h"
#include "SignInWindow/Popover.h"
#include "SignInWindow/SignInViewController.h"
#include "SignInWindow/TransitioningViewController.h"

#include "FakeKeychain.h"
#include "LogCapture.h"
#include "SignInWindowTestSupport.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include "OlvaneCloud/AuthTokens/AuthTokenIssuer.h"
#include "OlvaneCloud/AuthTokens/KeychainItems.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using AuthUI::AuthOptions;
using AuthUI::CodeEntryViewController;
using AuthUI::PhoneEntryViewController;
using AuthUI::PhoneRegionViewController;
using AuthUI::SignInViewController;
using TestSupport::FakeCloud;
using namespace SignInTests;

namespace {

const bool widgetApplication = TestSupport::useWidgetApplication();
// Installed during static initialization, before any fixture makes a LogCapture.
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// Distinct enough that no other text of a log line holds it by chance.
const char* const code = "918273";

// Drives a whole sign-in as a user would: picks Spain in the region picker by
// searching and with the arrow keys, types the number, asks for the code, first
// types a wrong code, then the right one.
void signIn(SignInViewController& window, FakeCloud& cloud)
{
    // The window must open on the phone step.
    const auto phoneStep = std::dynamic_pointer_cast<PhoneEntryViewController>(window.currentStep());
    ASSERT_TRUE(phoneStep);
    QTest::mouseClick(phoneStep->phoneRegionPopUpButton(), Qt::LeftButton);
    auto* picker = qobject_cast<PhoneRegionViewController*>(phoneStep->phoneRegionPopover()->contentWidget());
    ASSERT_TRUE(picker);
    // The test expects "spa" to put Spain first, so Down selects it and Return chooses it; the
    // choice arrives after the picker's flash, hence the wait.
    QTest::keyClicks(picker->searchField(), "spa");
    QTest::keyClick(picker->searchField(), Qt::Key_Down);
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return phoneStep->selectedRegion()->region == u"ES"; }));
    EXPECT_EQ(phoneStep->phoneRegionPopUpButton()->text(), QStringLiteral("+34"));

    // The field formats the nine digits as they are typed.
    QTest::keyClicks(phoneStep->phoneNumberField(), "612345678");
    EXPECT_EQ(phoneStep->phoneNumberField()->text(), QStringLiteral("612 34 56 78"));
    QTest::keyClick(phoneStep->phoneNumberField(), Qt::Key_Return);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return std::dynamic_pointer_cast<CodeEntryViewController>(window.currentStep()) != nullptr; }));
    const auto codeStep = std::dynamic_pointer_cast<CodeEntryViewController>(window.currentStep());

    // The first confirm gets a 400, so the first code below is refused whatever it is.
    cloud.enqueue("POST", "/user/login/confirm", FakeCloud::Answer::error(400, "wrong code"));
    QTest::keyClicks(codeStep->codeField(), "111111");
    QTest::keyClick(codeStep->codeField(), Qt::Key_Return);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return cloud.requests("POST", "/user/login/confirm").size() == 1; }));
    // Waiting for the request and then for input to be enabled again keeps the second code from
    // being typed while the first is still in flight.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return codeStep->isInputEnabled(); }));

    codeStep->codeField()->clear();
    QTest::keyClicks(codeStep->codeField(), code);
    // The right code is sent with the window's first button, not with Return.
    QTest::mouseClick(window.buttons()[0], Qt::LeftButton);
}

class SignInFlowTest : public testing::Test {
protected:
    void expectSignedIn(const std::optional<SignInViewController::Result>& result)
    {
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->isSuccess());
        EXPECT_EQ(result->value().session.sessionID, QString::fromLatin1(FakeCloud::sessionID));
        EXPECT_EQ(result->value().environment, UserSessionEnvironment::test);

        const auto sends = cloud.requests("POST", "/user/login/send_verification_code");
        ASSERT_EQ(sends.size(), 1);
        // The number goes out in E.164 form, +34 followed by the nine national digits.
        EXPECT_EQ(sends[0].json(), (nlohmann::json{{"phone_number", "+34612345678"}}));
        const auto confirms = cloud.requests("POST", "/user/login/confirm");
        ASSERT_EQ(confirms.size(), 2);
        EXPECT_EQ(confirms[1].json()["verification_code"], code);
        EXPECT_EQ(confirms[1].json()["phone_number"], "+34612345678");
        // Each confirm carries its own client public key, so no key is reused after a refused
        // attempt.
        EXPECT_NE(confirms[0].json()["client_public_key"], confirms[1].json()["client_public_key"]);
        for (const auto& request : cloud.requests())
            EXPECT_FALSE(request.hasHeader("Authorization"));

        // Exactly one device key, stored for the token's user and the session, where the
        // account's session will look for it.
        EXPECT_EQ(keychain->count(), 1);
        const QString userID = QString::fromLatin1(FakeCloud::userID);
        const QString sessionID = QString::fromLatin1(FakeCloud::sessionID);
        // The device key's keychain entry is keyed by the fake cloud's user and session IDs.
        EXPECT_TRUE(keychain->item(QString::fromLatin1(deviceKeyKeychainKind), keychainAccount(userID, sessionID)));
        EXPECT_NO_THROW(AuthTokenIssuer(userID, sessionID));

        // The code must appear in no log message.
        for (const auto& entry : logs.entries())
            EXPECT_FALSE(entry.message.contains(QString::fromLatin1(code))) << qPrintable(entry.message);
    }

    ScopedLocale locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    TestSupport::ScopedKeychain keychain;
    TestSupport::LogCapture logs;
    FakeCloud cloud;
    QWidget parent; // a sheet's parent owns it: made before the window, gone after it
    SignInViewController window{AuthOptions{UserSessionEnvironment::test, false}, fakeCloudTransport(cloud)};
};

TEST_F(SignInFlowTest, ASheetSignsInAgainstTheCloud)
{
    // Zero animation, so the steps switch at once.
    window.transitionViewController()->setAnimationDuration(0ms);
    parent.show();
    std::optional<SignInViewController::Result> result;
    window.beginSheet(&parent, [&](SignInViewController::Result outcome) { result = std::move(outcome); });
    signIn(window, cloud);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }));
    expectSignedIn(result);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(SignInFlowTest, AModalWindowSignsInWithItsSlidesRunning)
{
    window.transitionViewController()->setAnimationDuration(30ms);
    std::optional<SignInViewController::Result> result;
    // runModal blocks, so the sign-in is queued to run inside its event loop.
    QTimer::singleShot(0, &window, [&] { signIn(window, cloud); });
    QTimer::singleShot(10s, &window, [&] { window.cancel(); }); // a failed test must not hang
    window.runModal([&](SignInViewController::Result outcome) { result = std::move(outcome); });
    expectSignedIn(result);
}

} // namespace

/*
 * Exercises the sign-in window's phone and code steps end to end against a fake cloud, driving the
 * real widgets with simulated clicks and keys. Each fixture test starts from a shown parent with
 * the window already running as a sheet, so the phone step is current and its buttons are live.
 * Network answers are scripted per path on the fake cloud, and the tests then wait for the step
 * that follows, the keychain contents, the captured logs or the sheet's single result. Steps
 * reached by Continue sit on the window's step stack, which Go Back and Escape pop.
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

#include "OlvaneCloud/AuthTokens/KeychainItems.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using AuthUI::AuthOptions;
using AuthUI::CodeEntryViewController;
using AuthUI::PhoneEntryViewController;
using AuthUI::PhoneRegionViewController;
using AuthUI::SignInViewController;
using TestSupport::FakeCloud;
using namespace SignInTests;

namespace {

// Both run during static initialization, so the widget application and the log capture exist
// before any test makes a widget or logs a line.
const bool widgetApplication = TestSupport::useWidgetApplication();
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// The fake cloud keys requests and scripted answers by method and path, so both steps' requests
// are looked up through these two paths.
const QByteArray sendPath = "/user/login/send_verification_code";
const QByteArray confirmPath = "/user/login/confirm";

// A shown sign-in window over the fake cloud, run as a sheet, with the locale of the
// United States and an in-memory keychain.
class SignInStepsTest : public testing::Test {
protected:
    // Animations are set to zero before the sheet begins, so each step transition is finished when
    // the triggering click returns and the tests need not wait for a slide.
    SignInStepsTest()
    {
        window.transitionViewController()->setAnimationDuration(0ms);
        parent.show();
        // The handler only stores the outcome, so a test can check whether the sheet has ended and
        // how, without any further callback.
        window.beginSheet(&parent, [this](SignInViewController::Result outcome) { result = std::move(outcome); });
    }

    // Null when the current step is of another type, which is how the waits below tell which step
    // is showing.
    std::shared_ptr<PhoneEntryViewController> phoneStep() const
    {
        return std::dynamic_pointer_cast<PhoneEntryViewController>(window.currentStep());
    }
    std::shared_ptr<CodeEntryViewController> codeStep() const
    {
        return std::dynamic_pointer_cast<CodeEntryViewController>(window.currentStep());
    }
    // Index 0 is the default action (Continue), 1 is Cancel or Go Back, and 2 is the third action
    // such as Resend, following the order of the current step's actions.
    QPushButton* button(int index) const { return window.buttons()[index]; }

    void enterNumberAndContinue(const char* digits)
    {
        // Typing goes through the field's validator and formatter, as a user's keys would, so
        // "2015550123" shows as "(201) 555-0123".
        QTest::keyClicks(phoneStep()->phoneNumberField(), digits);
        QTest::mouseClick(button(0), Qt::LeftButton);
    }
    // Picks the first region the picker lists for the search text.
    void chooseRegion(const QString& search, QStringView code)
    {
        const auto step = phoneStep();
        QTest::mouseClick(step->phoneRegionPopUpButton(), Qt::LeftButton);
        // The picker exists only as the popover's content after the button is clicked, so a failed
        // cast stops the helper before it uses a null pointer.
        auto* picker = qobject_cast<PhoneRegionViewController*>(step->phoneRegionPopover()->contentWidget());
        ASSERT_TRUE(picker);
        picker->searchField()->setText(search);
        QTableView* table = picker->tableView();
        // The centre of column 1 in the first filtered row, so the click lands on the top match of
        // the search.
        const QPoint row = table->visualRect(table->model()->index(0, 1)).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row);
        // Waits rather than checks at once, so a region change that lands after the click returns
        // still counts.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return step->selectedRegion()->region == code; }));
    }
    // Up to the code step for (201) 555-0123.
    void reachCodeStep()
    {
        enterNumberAndContinue("2015550123");
        // Waits until the scripted send returns and the window has pushed the code step.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return codeStep() != nullptr; }));
    }

    // Declared first so the phone step made by the window's constructor sees the United States
    // locale, and destroyed last so the locale is restored only after the window is gone.
    ScopedLocale locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    TestSupport::ScopedKeychain keychain;
    TestSupport::LogCapture logs;
    // Must outlive the window, whose transport holds a reference to it, so it comes before the
    // window here.
    FakeCloud cloud;
    // Made before the window: a sheet still running when the window goes reports its end here.
    std::optional<SignInViewController::Result> result;
    QWidget parent;
    // Constructed last, so it is destroyed first, while the parent, the result, the cloud and the
    // keychain it uses are all still alive.
    SignInViewController window{AuthOptions{UserSessionEnvironment::test, false}, fakeCloudTransport(cloud)};
};

TEST_F(SignInStepsTest, ThePhoneStepStartsWithTheLocalesRegion)
{
    const auto step = phoneStep();
    ASSERT_TRUE(step);
    // The starting region comes from the default locale, which the fixture sets to the United
    // States.
    EXPECT_EQ(step->selectedRegion()->region, QStringLiteral("US"));
    EXPECT_EQ(step->phoneRegionPopUpButton()->text(), QStringLiteral("+1"));
    EXPECT_EQ(step->phoneNumberField()->placeholderText(), QStringLiteral("(201) 555-0123"));
    ASSERT_TRUE(step->formatter());
    // One object both validates and formats, so typed and pasted text pass through the same rules.
    EXPECT_EQ(step->phoneNumberField()->validator(), step->formatter());
    // The environment pop-up is empty and hidden.
    EXPECT_EQ(step->popUpButton()->count(), 0);
    EXPECT_FALSE(step->popUpButton()->isVisible());

    // A step made directly, outside any window, under a British locale still picks its region and
    // sample number from that locale.
    ScopedLocale british(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const auto britishStep = PhoneEntryViewController::create();
    EXPECT_EQ(britishStep->selectedRegion()->region, QStringLiteral("GB"));
    EXPECT_EQ(britishStep->phoneRegionPopUpButton()->text(), QStringLiteral("+44"));
    EXPECT_EQ(britishStep->phoneNumberField()->placeholderText(), QStringLiteral("0121 234 5678"));

    // The C locale has no country, so the step falls back to the United States.
    ScopedLocale noRegion(QLocale::c());
    EXPECT_EQ(PhoneEntryViewController::create()->selectedRegion()->region, QStringLiteral("US"));
}

TEST_F(SignInStepsTest, APasteLongerThanAnyNumberIsCutAndFormatted)
{
    QLineEdit* field = phoneStep()->phoneNumberField();
    QTest::keyClicks(field, "201");
    // A paste of 32767 digits after "201" keeps only enough digits for a full United States
    // number: seven sevens after the area code give "(201) 777-7777".
    field->insert(QString(32767, u'7'));
    EXPECT_EQ(field->text(), QStringLiteral("(201) 777-7777"));
    EXPECT_TRUE(field->hasAcceptableInput());
    // The limit still leaves room for the longest displayed form with an extension, here 28
    // characters, while lying below the size of the paste.
    EXPECT_GE(field->maxLength(), QStringLiteral("+1 (201) 555-0123 ext. 12345").size());
    EXPECT_LT(field->maxLength(), 32767);
}

TEST_F(SignInStepsTest, AnIncompleteNumberSendsNothing)
{
    // Nine digits are one short of a United States number, so Continue sends nothing and the step
    // stays editable.
    enterNumberAndContinue("201555012");
    TestSupport::processEvents();
    EXPECT_TRUE(cloud.requests().isEmpty());
    EXPECT_TRUE(phoneStep()->isInputEnabled());
}

TEST_F(SignInStepsTest, ContinueSendsThePlusTheCountryCodeAndTheDigitsOnce)
{
    enterNumberAndContinue("2015550123");
    // Continue disables the button and the field at once, before the answer arrives, which is what
    // keeps a second click from sending again.
    EXPECT_FALSE(button(0)->isEnabled());
    EXPECT_FALSE(phoneStep()->phoneNumberField()->isEnabled());
    QTest::mouseClick(button(0), Qt::LeftButton); // disabled: no second request
    ASSERT_TRUE(TestSupport::waitUntil([&] { return codeStep() != nullptr; }));
    const auto requests = cloud.requests("POST", sendPath);
    ASSERT_EQ(requests.size(), 1);
    // Region +1 followed by the ten typed digits, without the formatting, gives "+12015550123".
    EXPECT_EQ(requests[0].json(), (nlohmann::json{{"phone_number", "+12015550123"}}));
    // Sending the code happens before sign-in, so the request carries no authorization header.
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    EXPECT_EQ(codeStep()->phoneNumber().rawValue, QStringLiteral("+12015550123"));
    EXPECT_EQ(codeStep()->informativeTextLabel()->text(), QStringLiteral("We sent it to +1 (201) 555-0123."));
    // The code field takes the keyboard shortly after the step shows.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.focusWidget() == codeStep()->codeField(); }));
    // The phone step is kept below, enabled again.
    ASSERT_EQ(window.stepStack().size(), 1);
    // The phone step sits in the stack so Go Back can bring it back, and its input is enabled
    // again once the send completes.
    EXPECT_TRUE(std::dynamic_pointer_cast<PhoneEntryViewController>(window.stepStack()[0])->isInputEnabled());
}

TEST(PhoneEntryNumberTest, TheNumberSentDropsATypedTrunkPrefixAndKeepsWhatTheLibraryCannotRead)
{
    // The trailing empty member is left empty in every row, so only the name, dialling code and
    // region code take part in these cases.
    const AuthUI::PhoneRegion us{QStringLiteral("United States"), 1, QStringLiteral("US"), {}};
    const AuthUI::PhoneRegion gb{QStringLiteral("United Kingdom"), 44, QStringLiteral("GB"), {}};
    const AuthUI::PhoneRegion de{QStringLiteral("Germany"), 49, QStringLiteral("DE"), {}};
    const AuthUI::PhoneRegion fr{QStringLiteral("France"), 33, QStringLiteral("FR"), {}};
    const AuthUI::PhoneRegion unknown{QStringLiteral("Nowhere"), 999, QStringLiteral("QQ"), {}};
    const struct {
        const AuthUI::PhoneRegion& region;
        const char* entry;
        const char* sent;
    } cases[] = {
        {gb, "01212345678", "+441212345678"},
        {gb, "1212345678", "+441212345678"},
        {gb, "07400123456", "+447400123456"},
        {de, "030123456", "+4930123456"},
        {fr, "0123456789", "+33123456789"},
        {us, "2015550123", "+12015550123"},
        // The library keeps a leading 1 that would leave too few digits.
        {us, "1201555012", "+11201555012"},
        // What the library cannot read, or reads as another country's, goes as typed.
        {gb, "x", "+44x"},
        {gb, "", "+44"},
        {gb, "+33 1 23 45 67 89", "+44+33 1 23 45 67 89"},
        {unknown, "0123456", "+9990123456"},
    };
    // Each failure also prints the region code and the typed entry, so the failing row can be told
    // from the others.
    for (const auto& row : cases)
        EXPECT_EQ(
            PhoneEntryViewController::phoneNumberToSubmit(row.region, QString::fromLatin1(row.entry)).rawValue.toStdString(),
            row.sent)
            << row.region.region.toStdString() << " " << row.entry;
}

TEST_F(SignInStepsTest, ABritishNumberTypedWithItsLeadingZeroIsSentWithoutIt)
{
    // The search is typed in lower case, so the picker's match ignores case.
    chooseRegion(QStringLiteral("united kingdom"), u"GB");
    enterNumberAndContinue("01212345678");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return codeStep() != nullptr; }));
    const auto requests = cloud.requests("POST", sendPath);
    ASSERT_EQ(requests.size(), 1);
    // The request carries the number without its trunk zero, and the code step keeps the same
    // value for later requests.
    EXPECT_EQ(requests[0].json(), (nlohmann::json{{"phone_number", "+441212345678"}}));
    EXPECT_EQ(codeStep()->phoneNumber().rawValue, QStringLiteral("+441212345678"));
}

TEST_F(SignInStepsTest, AFailedSendIsLoggedAsAnErrorAndTheStepEnabledAgain)
{
    // A 500 answer makes the send fail, and the step is then expected to recover rather than move
    // on.
    cloud.setAnswer("POST", sendPath, FakeCloud::Answer::error(500, "down"));
    enterNumberAndContinue("2015550123");
    const auto step = phoneStep();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return step->isInputEnabled(); }));
    EXPECT_EQ(window.currentStep(), step);
    EXPECT_TRUE(button(0)->isEnabled());
    // The typed number is kept as it was formatted, so the user can retry without typing it again.
    EXPECT_EQ(step->phoneNumberField()->text(), QStringLiteral("(201) 555-0123"));
    // Only error-level entries whose label ends with the phone step's class name count, so errors
    // logged by other parts are ignored.
    const auto errors = [&] {
        QStringList found;
        for (const auto& entry : logs.entries()) {
            if (entry.level == Logging::Level::error && entry.label.endsWith(u".PhoneEntryViewController"))
                found << entry.message;
        }
        return found;
    }();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(u"Error submitting phone number: ")) << qPrintable(errors[0]);
    // The number is written only redacted.
    for (const auto& entry : logs.entries())
        EXPECT_FALSE(entry.message.contains(u"2015550123")) << qPrintable(entry.message);
    // A failed send leaves the sheet running, so there is still no outcome.
    EXPECT_FALSE(result);
}

TEST_F(SignInStepsTest, CancelWhileASendIsUnderWayEndsTheWindowAtOnce)
{
    enterNumberAndContinue("2015550123");
    // The Cancel click lands while the send is still pending and ends the sheet at once, before
    // the network answers.
    QTest::mouseClick(button(1), Qt::LeftButton);
    ASSERT_TRUE(result);
    EXPECT_EQ(SignInViewController::errorCase(*result), SignInViewController::Error::Case::userCancelled);
    // The send completes afterwards without changing the outcome.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return cloud.requests().size() == 1; }));
    TestSupport::processEvents();
    // The late answer must neither call the handler again nor replace the cancelled outcome.
    EXPECT_EQ(SignInViewController::errorCase(*result), SignInViewController::Error::Case::userCancelled);
}

TEST_F(SignInStepsTest, GoBackShowsThePhoneStepAsItWasLeft)
{
    reachCodeStep();
    EXPECT_EQ(button(1)->text(), QStringLiteral("Go Back"));
    EXPECT_EQ(button(2)->text(), QStringLiteral("Resend"));
    // On the code step Escape means Go Back: the window pops to the phone step and the sheet goes
    // on, so the result stays empty.
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(phoneStep());
    EXPECT_EQ(phoneStep()->phoneNumberField()->text(), QStringLiteral("(201) 555-0123"));
    EXPECT_TRUE(window.stepStack().isEmpty());
    // Button 1 follows the current step's actions, so it is titled Cancel again on the phone step.
    EXPECT_EQ(button(1)->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(result);
}

TEST_F(SignInStepsTest, ResendAsksOnceUntilTheAnswerComes)
{
    reachCodeStep();
    // Clears the first send made on the way to this step, so only the resend's requests are
    // counted.
    cloud.clearRequests();
    QTest::mouseClick(button(2), Qt::LeftButton);
    EXPECT_FALSE(button(2)->isEnabled());
    // The second click hits a disabled button while the first resend is pending, so only one
    // request is sent.
    QTest::mouseClick(button(2), Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return button(2)->isEnabled(); }));
    EXPECT_EQ(cloud.requests("POST", sendPath).size(), 1);

    // A failed resend is dropped: enabled again, nothing logged as an error.
    cloud.setAnswer("POST", sendPath, FakeCloud::Answer::error(500, "down"));
    logs.clear();
    // A failure on resend is handled quietly: the button comes back and no entry reaches the error
    // level.
    QTest::mouseClick(button(2), Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return button(2)->isEnabled(); }));
    for (const auto& entry : logs.entries())
        EXPECT_LT(entry.level, Logging::Level::error) << qPrintable(entry.message);
}

TEST_F(SignInStepsTest, ARefusedCodeIsLoggedStoresNoKeyAndLeavesTheStepUsable)
{
    reachCodeStep();
    cloud.setAnswer("POST", confirmPath, FakeCloud::Answer::error(400, "wrong code"));
    QTest::keyClicks(codeStep()->codeField(), "000000");
    // Return in the code field submits, as the default button would.
    QTest::keyClick(codeStep()->codeField(), Qt::Key_Return);
    // Input is disabled at once during the submission and comes back when the refusal arrives.
    EXPECT_FALSE(codeStep()->isInputEnabled());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return codeStep()->isInputEnabled(); }));
    // No key was added to the keychain, because the code was refused.
    EXPECT_EQ(keychain->count(), 0);
    EXPECT_FALSE(result);
    bool logged = false;
    for (const auto& entry : logs.entries()) {
        if (entry.level == Logging::Level::error && entry.message.startsWith(u"Error submitting verification code: "))
            logged = true;
    }
    EXPECT_TRUE(logged);

    // An answer whose access token is not a token: refused the same way.
    cloud.setAnswer("POST", confirmPath, FakeCloud::Answer::json({{"session_id", "s"}, {"access_token", "garbage"}}));
    // The code field still holds "000000", so Continue submits it a second time.
    QTest::mouseClick(button(0), Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return cloud.requests("POST", confirmPath).size() == 2; }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return codeStep()->isInputEnabled(); }));
    EXPECT_EQ(keychain->count(), 0);
    EXPECT_FALSE(result);
}

TEST_F(SignInStepsTest, AKeyThatCannotBeStoredFailsTheAttempt)
{
    reachCodeStep();
    // Makes every keychain add fail, so even an accepted code cannot finish the sign-in.
    keychain->setFailure(TestSupport::FakeKeychain::Operation::add, Security::Keychain::interactionNotAllowed);
    QTest::keyClicks(codeStep()->codeField(), "123456");
    QTest::mouseClick(button(0), Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return cloud.requests("POST", confirmPath).size() == 1; }));
    // The confirm request went out, yet the step only re-enables its input, and the sheet has no
    // result.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return codeStep()->isInputEnabled(); }));
    EXPECT_FALSE(result);
}

TEST_F(SignInStepsTest, GoBackDuringASubmissionStillFinishesTheWindow)
{
    reachCodeStep();
    QTest::keyClicks(codeStep()->codeField(), "123456");
    QTest::mouseClick(button(0), Qt::LeftButton);
    // Go Back is pressed while the confirm request is still pending, and the window shows the
    // phone step again.
    QTest::mouseClick(button(1), Qt::LeftButton); // Go Back
    ASSERT_TRUE(phoneStep());
    // The pending submission still completes and ends the sheet with success, even though its step
    // is no longer shown.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->isSuccess());
}

TEST_F(SignInStepsTest, TheRegionButtonOpensThePickerAndADragChoosesTheRowReleasedOn)
{
    const auto step = phoneStep();
    QPushButton* regionButton = step->phoneRegionPopUpButton();
    // Only a press, no release: the picker opens on the press and the button stays held down, as a
    // drag begins.
    QTest::mousePress(regionButton, Qt::LeftButton);
    auto* popover = step->phoneRegionPopover();
    ASSERT_TRUE(popover->isShown());
    EXPECT_TRUE(regionButton->isDown());
    auto* picker = qobject_cast<PhoneRegionViewController*>(popover->contentWidget());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->selectedRegion(), step->selectedRegion());

    picker->searchField()->setText(QStringLiteral("canada"));
    QTableView* table = picker->tableView();
    const QPoint row = table->visualRect(table->model()->index(0, 1)).center();
    QTest::mouseMove(table->viewport(), row);
    // Releasing over a row after the drag selects it, closes the picker and lets the button come
    // back up.
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, row);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return step->selectedRegion()->region == u"CA"; }));
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(regionButton->isDown());
    EXPECT_EQ(regionButton->text(), QStringLiteral("+1"));
    // Canada shares +1 with the United States, so only the placeholder shows that the region
    // changed.
    EXPECT_EQ(step->phoneNumberField()->placeholderText(), QStringLiteral("(506) 234-5678"));
}

TEST_F(SignInStepsTest, AClickOnTheRegionButtonLeavesThePickerOpenUntilARowIsChosen)
{
    const auto step = phoneStep();
    QTest::mouseClick(step->phoneRegionPopUpButton(), Qt::LeftButton);
    auto* popover = step->phoneRegionPopover();
    TestSupport::processEvents();
    // A full click opens the picker without choosing any row, and the region stays the United
    // States.
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(step->selectedRegion()->region, QStringLiteral("US"));
    // Closed here so the popover does not outlive the test.
    popover->close();
}

TEST_F(SignInStepsTest, TheHiddenEnvironmentPopUpStillSwitchesTheWindowsEnvironment)
{
    const auto step = phoneStep();
    QComboBox* popUp = step->popUpButton();
    // The environment pop-up starts empty, so the test fills it, storing each environment's enum
    // value as the item data.
    popUp->addItem(QStringLiteral("Production"), static_cast<int>(UserSessionEnvironment::production));
    popUp->addItem(QStringLiteral("Staging"), static_cast<int>(UserSessionEnvironment::staging));
    popUp->addItem(QStringLiteral("Test"), static_cast<int>(UserSessionEnvironment::test));
    // Setting the context makes the pop-up show the window's environment, and the fixture's window
    // runs in test, which is index 2.
    step->setContext(&window);
    EXPECT_EQ(popUp->currentIndex(), 2); // the window's environment

    // Kept so it can be compared by identity after the change.
    const auto chain = window.cloudService();
    popUp->setCurrentIndex(1);
    // Invoked directly after the programmatic index change, so the environment update does not
    // rely on a signal connection.
    step->environmentChanged();
    EXPECT_EQ(window.environment(), UserSessionEnvironment::staging);
    // Switching to staging makes the window build a new service chain.
    EXPECT_NE(window.cloudService(), chain);
}

} // namespace

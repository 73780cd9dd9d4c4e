#pragma once

// Shared pieces of the sign-in window's tests: the transport to the fake cloud,
// widget lookup by object name, a fixed locale and a test step with public actions.

#include "Shared/SignInCloudService.h"
#include "SignInWindow/SignInStep.h"

#include "FakeCloud.h"

#include "HTTP/RequestHandlers/URLSession.h"

#include <QLocale>
#include <QWidget>

#include <gtest/gtest.h>

namespace SignInTests {

using namespace std::chrono_literals;

inline AuthUI::SignInTransport fakeCloudTransport(TestSupport::FakeCloud& cloud,
                                                  QList<OlvaneCloud::ServiceHandlers::Environment>* environments = nullptr)
{
    return {std::make_shared<HTTP::RequestHandlers::URLSession>(HTTP::RequestHandlers::URLSession::sharedSession(),
                                                                cloud.clientConfiguration()),
            [&cloud, environments](OlvaneCloud::ServiceHandlers::Environment environment) {
                if (environments)
                    environments->append(environment);
                return OlvaneCloudRequester::Server{cloud.host(), cloud.port()};
            }};
}

// The descendant of that type and object name; fails the test when there is none.
template <typename Widget>
Widget* child(const QObject* parent, const char* name)
{
    auto* found = parent->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << "no widget named " << name;
    return found;
}

// Makes the default locale the given one for the length of a test.
class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale) : m_previous(QLocale()) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

// A step whose actions the test chooses; records the context it was given.
class TestStep : public AuthUI::SignInStep {
public:
    explicit TestStep(int actionCount = 2)
    {
        Actions list;
        for (int index = 0; index < actionCount; ++index) {
            list.append(std::make_shared<Action>(QStringLiteral("Action %1").arg(index),
                                                 [this, index](AuthUI::SignInStepContext&) { pressed.append(index); }));
        }
        setActions(list);
    }
    QList<int> pressed;
};

} // namespace SignInTests

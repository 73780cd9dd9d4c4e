#pragma once

#include "Session/User/UserSessionEnvironment.h"

#include <QObject>
#include <QPointer>

#include <memory>

class OlvaneCloudServiceHandler;
namespace OlvaneCloud::Types {
struct Session;
}

namespace AuthUI {

class SignInStep;

// What a sign-in step may ask of the window it is shown in. Implemented by QObjects
// (the window), so that steps can hold it weakly.
class SignInStepContext {
public:
    // A weak reference: empty once the context's object is destroyed.
    class Weak {
    public:
        Weak() = default;
        explicit Weak(SignInStepContext* context)
            : m_object(dynamic_cast<QObject*>(context)), m_context(context)
        {
            Q_ASSERT(!context || m_object);
        }
        SignInStepContext* get() const { return m_object ? m_context : nullptr; }

    private:
        QPointer<QObject> m_object;
        SignInStepContext* m_context = nullptr;
    };

    virtual ~SignInStepContext() = default;

    virtual UserSessionEnvironment environment() const = 0;
    // Another environment than the present one rebuilds the cloud service.
    virtual void setEnvironment(UserSessionEnvironment environment) = 0;
    // Shows a new step above the current one.
    virtual void pushStep(std::shared_ptr<SignInStep> step) = 0;
    // Returns to the step below.
    virtual void popStep() = 0;
    // The service chain the steps call; replaced when the environment changes.
    virtual std::shared_ptr<OlvaneCloudServiceHandler> cloudService() const = 0;
    // Ends the sign-in with the session.
    virtual void finish(const OlvaneCloud::Types::Session& session) = 0;
    // Ends the sign-in as given up by the user.
    virtual void cancel() = 0;
};

} // namespace AuthUI

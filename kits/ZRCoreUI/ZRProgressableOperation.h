#pragma once

#include <cstddef>
#include <string>

class ZRProgressableOperation;

// What a progress sheet hears from the operation it follows. Called on the
// main thread.
class ZRProgressableOperationDelegate {
public:
    virtual ~ZRProgressableOperationDelegate() = default;
    // The operation has ended: done, failed or cancelled.
    virtual void progressableOperationDidFinish(ZRProgressableOperation& operation) = 0;
    // The step or the action name changed.
    virtual void progressableOperationDidUpdate(ZRProgressableOperation& operation) = 0;
};

// Long work that a progress sheet can follow and cancel. The accessors are
// read on the main thread; cancel() is called there too and only asks the
// work to stop at its next check.
class ZRProgressableOperation {
public:
    virtual ~ZRProgressableOperation() = default;

    virtual std::string currentActionName() const = 0;
    virtual std::size_t currentStep() const = 0;
    virtual std::size_t numberOfSteps() const = 0;

    // Not owned; the sheet clears it before it goes.
    virtual ZRProgressableOperationDelegate* delegate() const = 0;
    virtual void setDelegate(ZRProgressableOperationDelegate* delegate) = 0;

    virtual void cancel() = 0;
};

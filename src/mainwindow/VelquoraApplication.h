#pragma once

// The program's application object. An exception that leaves an event
// handler goes to the program's exception handler instead of ending the
// program.

#include <QApplication>

#include <exception>
#include <functional>

class TVelquoraApplication : public QApplication {
    Q_OBJECT
public:
    // Called with the exception, or nullptr for one that is no std::exception.
    using ExceptionHandler = std::function<void(const std::exception*)>;

    TVelquoraApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The handler in force; without one, exceptions are written to the log
    // all the same.
    static void setExceptionHandler(ExceptionHandler handler);

    // Runs `deliver`; an exception it throws goes to the handler and gives
    // false.
    static bool deliverGuarded(const std::function<bool()>& deliver);
};

/*
 * Catches exceptions that leave Qt's event delivery or a guarded callback and hands them to one
 * process-wide handler kept in a function-local static. Without a handler set, the exception's
 * text goes to the log instead; either way the call returns false.
 */
#include "mainwindow/VelquoraApplication.h"

#include "core/Logger.h"

namespace {

TVelquoraApplication::ExceptionHandler& handler()
{
    static TVelquoraApplication::ExceptionHandler h;
    return h;
}

void report(const std::exception* e)
{
    if (handler()) {
        handler()(e);
        return;
    }
    // what() is read as local 8-bit text; an exception that is no std::exception is logged with a
    // fixed text.
    WriteLog(e ? QString::fromLocal8Bit(e->what()) : QStringLiteral("unknown exception"));
}

} // namespace

TVelquoraApplication::TVelquoraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVelquoraApplication::notify(QObject* receiver, QEvent* event)
{
    // Every event passes here: no wrapper objects on this path.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        report(&e);
    } catch (...) {
        report(nullptr);
    }
    return false;
}

void TVelquoraApplication::setExceptionHandler(ExceptionHandler h) { handler() = std::move(h); }

bool TVelquoraApplication::deliverGuarded(const std::function<bool()>& deliver)
{
    try {
        return deliver();
    } catch (const std::exception& e) {
        report(&e);
    } catch (...) {
        report(nullptr);
    }
    return false;
}

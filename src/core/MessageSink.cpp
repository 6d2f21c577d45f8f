/*
 * Chooses where messages for the user go and writes each one to the daily log on the way. A sink
 * set with SetMessageSink wins. Otherwise, with a QApplication running and a dialog sink
 * registered, that one is asked for. Otherwise LogSink writes to the log and standard error. The
 * free Show functions pick the sink through loggedSink on every call, so a change of sink takes
 * effect at once.
 */
#include "core/MessageSink.h"

#include "core/Logger.h"

#include <QApplication>

#include <atomic>
#include <cstdio>

namespace {

class LogSink final : public MessageSink {
public:
    // Without a user to press a button, the dialog always answers false.
    bool showMsgDialog(const QString& title, const QString& msg, int, const QString&, const QString& subMsg, int,
                       const QString&) override
    {
        report(title.trimmed() + QStringLiteral(": ") + msg.trimmed()
               + (subMsg.isEmpty() ? QString() : QStringLiteral(" (") + subMsg + QLatin1Char(')')));
        return false;
    }
    void showMsg(const QString& text, int) override
    {
        if (!text.isEmpty())
            report(text);
    }
    void showMsgSync(const QString& text, int) override
    {
        if (!text.isEmpty())
            report(text);
    }

private:
    static void report(const QString& text)
    {
        WriteLog(QStringLiteral("message: ") + text);
        std::fprintf(stderr, "velquora: %s\n", text.toLocal8Bit().constData());
    }
};

LogSink g_logSink;
// The stored pointers are not owned: a sink passed to SetMessageSink must outlive its use.
std::atomic<MessageSink*> g_sink{nullptr};
std::atomic<MessageSink& (*)()> g_dialogSink{nullptr};

} // namespace

void SetWidgetsMessageSink(MessageSink& (*dialogSink)())
{
    g_dialogSink.store(dialogSink);
}

void SetMessageSink(MessageSink* sink)
{
    g_sink.store(sink);
}

MessageSink& LogMessageSink()
{
    return g_logSink;
}

MessageSink& CurrentMessageSink()
{
    if (MessageSink* sink = g_sink.load())
        return *sink;
    // A program with widgets shows the message dialog; tools without them log.
    MessageSink& (*dialog)() = g_dialogSink.load();
    // qobject_cast fails for a QCoreApplication, so command-line tools get the log sink even with
    // a dialog sink registered.
    if (dialog && qobject_cast<QApplication*>(QCoreApplication::instance()))
        return dialog();
    return g_logSink;
}

namespace {

// Whatever the user is told also goes to the daily log (the log sink writes
// its own line).
MessageSink& loggedSink(const QString& text)
{
    MessageSink& sink = CurrentMessageSink();
    // Skipping the log sink avoids a second log line for the same text.
    if (&sink != &g_logSink && !text.trimmed().isEmpty())
        WriteLog(QStringLiteral("message: ") + text.trimmed());
    return sink;
}

} // namespace

bool ShowMsgDialog(const QString& title, const QString& msg, int imageIndex, const QString& buttonCaptions,
                   const QString& subMsg, int style, const QString& buttonKinds)
{
    return loggedSink(msg).showMsgDialog(title, msg, imageIndex, buttonCaptions, subMsg, style, buttonKinds);
}

void ShowMsg(const QString& text, int imageIndex)
{
    loggedSink(text).showMsg(text, imageIndex);
}

void ShowMsgSync(const QString& text, int imageIndex)
{
    loggedSink(text).showMsgSync(text, imageIndex);
}

void MessageSink::showShortMessage(const QString& text, int, ToastKind)
{
    if (!text.trimmed().isEmpty())
        WriteLog(QStringLiteral("message: ") + text.trimmed());
}

ToastKind ToastKindOf(const QString& text)
{
    // The error words are checked before the success words, so a text with both is an error; no
    // match, empty text included, gives Warning.
    for (const char* word : {"失败", "失敗", "错误", "錯誤"}) {
        if (text.contains(QString::fromUtf8(word)))
            return ToastKind::Error;
    }
    for (const char* word : {"成功", "完成"}) {
        if (text.contains(QString::fromUtf8(word)))
            return ToastKind::Success;
    }
    return ToastKind::Warning;
}

void ShowShortMessage(const QString& text, int ms)
{
    loggedSink(text).showShortMessage(text, ms, ToastKindOf(text));
}

#pragma once

#include <QString>

// The icon of a short message: chosen from words in its text.
enum class ToastKind { Error, Success, Warning };

// Error when the text names a failure or an error ("失败", "失敗", "错误",
// "錯誤"), else success when it says "成功" or "完成", else warning.
ToastKind ToastKindOf(const QString& text);

// Where the program's notices and questions go. Unless another sink is
// installed, a program with widgets shows them in its message dialog; one
// without (tools) writes notices to the log and to standard error and
// answers questions "no". Tests install a recording sink.
class MessageSink {
public:
    virtual ~MessageSink() = default;

    // Shows a dialog; true only when it was closed with the OK button.
    virtual bool showMsgDialog(const QString& title, const QString& msg, int imageIndex,
                               const QString& buttonCaptions, const QString& subMsg, int style,
                               const QString& buttonKinds) = 0;
    // A one-button notice from any thread; returns at once.
    virtual void showMsg(const QString& text, int imageIndex) = 0;
    // A one-button notice shown at once on the calling (main) thread.
    virtual void showMsgSync(const QString& text, int imageIndex) = 0;
    // A short message shown for `ms` milliseconds (the toast); returns when
    // the time is over. This one writes it to the log and returns at once.
    virtual void showShortMessage(const QString& text, int ms, ToastKind kind);
};

// The sink that shows the message dialog, for a program with widgets. The
// widgets library registers it when it is linked (core cannot reach it).
void SetWidgetsMessageSink(MessageSink& (*dialogSink)());

// Installs the sink (nullptr: the default one). The caller keeps ownership.
void SetMessageSink(MessageSink* sink);
MessageSink& CurrentMessageSink();
// The sink that writes notices to the log and answers questions "no" (used
// by programs without widgets, and by the program once it is stopping).
MessageSink& LogMessageSink();

bool ShowMsgDialog(const QString& title, const QString& msg, int imageIndex, const QString& buttonCaptions,
                   const QString& subMsg, int style, const QString& buttonKinds);
void ShowMsg(const QString& text, int imageIndex);
void ShowMsgSync(const QString& text, int imageIndex);
// Shows `text` in the toast for `ms` milliseconds, with the icon its words
// choose, and returns after that time. Main thread.
void ShowShortMessage(const QString& text, int ms);

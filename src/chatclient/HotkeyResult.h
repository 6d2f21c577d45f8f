#pragma once

// The hotkey call-out: a small window over the chat window that shows which
// reply goes out when the held hotkey is let go (the hotkey, the reply's
// label and a preview of the reply).
//
// One window, FhotKeyResult, made by the first ShowHotkeyResult and kept
// until exit. Show and hide run on the main thread; the queries may run on
// any thread: they read what the main thread published at the last show or
// hide, never the widget.

#include "platform/Windows.h"

#include <QString>
#include <QWidget>

class QLabel;
class QTextBrowser;

// The page around a reply's preview. The text colour is opaque: Qt's rich
// text draws "#00000000" as transparent.
inline constexpr char kHotkeyPageTemplate[] =
    "<html><head><style type=\"text/css\">body {border: 0px;overflow: auto;color:#000000; "
    "font-family: \"微软雅黑\",sans-serif;}</style><body>%1</body></html>";

// The label band: the text in white on a green box as wide as the text.
class THotkeyLabelBand : public QWidget {
    Q_OBJECT
public:
    explicit THotkeyLabelBand(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

class TFhotKeyResult : public QWidget {
    Q_OBJECT
public:
    explicit TFhotKeyResult(QWidget* parent = nullptr);

    QWidget* frame = nullptr; // the blue-framed panel inside
    QLabel* pnltitle = nullptr;
    THotkeyLabelBand* pnllabelName = nullptr;
    QTextBrowser* wb1 = nullptr;

    QString Foldhtml;
    QString FcontentNo;
    int Fkeycount = 0;
    platform::WindowId Fhwnd = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The window once made (null before the first show).
// Process-wide: the program has one call-out, which the hotkey job (a
// repeating job of the pool, not of a window) shows, reads and hides.
extern TFhotKeyResult* FhotKeyResult;

// Fills, places and shows the window over Target (the work area's middle
// when Target is 0 or gone), then HotkeyResultShown := 1. The page is set
// only when it differs from the last one. Main thread.
void ShowHotkeyResult(int KeyCount, const QString& HotkeyText, const QString& LabelName, platform::WindowId Target,
                      const QString& ContentNo, const QString& ContentHtml);
// Hides the window; ForgetTarget also forgets its target window. Main thread.
void HideHotkeyResult(bool ForgetTarget);

// Any thread.
bool IsHotkeyResultShowing();
int GetHotkeyResultKeyCount();
platform::WindowId GetHotkeyResultTarget();
QString GetHotkeyResultContentNo();

// Brings the window to the front: restored when minimised, raised and
// activated. True when it is the foreground window afterwards (the window
// manager may refuse). Main thread.
bool ForceForegroundWindow(platform::WindowId Wnd);

// The call-out's native window id, 0 while it does not exist. Main thread.
platform::WindowId HotkeyResultWindowId();

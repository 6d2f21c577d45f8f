#pragma once

// The program's message dialog: every notice, error and yes/no question is
// shown by one frameless dialog, and the dialog message sink (the default
// sink of a program with widgets) shows it.

#include "core/MessageSink.h"

#include <QDialog>
#include <QRect>
#include <QString>

#include <atomic>

class QAbstractButton;
class QFontMetrics;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

// Where the parts of the message dialog go. All values are pixels already
// multiplied by the display scale; rectangles of lbMsg are in the message
// panel, those of the buttons in the button bar.
struct MsgDialogLayout {
    int formWidth = 0; // the body, without the shadow margin
    int formHeight = 0;
    int msgPanelHeight = 0;

    bool msgCentred = false; // false: the wide layout, where the text wraps
    QRect msgRect;
    int msgInnerMargin = 0; // space before the icon

    bool subMsgVisible = false;
    QPoint subMsgPos;

    bool okVisible = false;
    bool cancelVisible = false;
    QString okCaption;
    QString cancelCaption;
    QRect okRect;
    QRect cancelRect;
};

// The message as it is drawn: a name in brackets ("[...]", "【...】") is
// kept on one line (no line break inside it unless it is wider than a line).
QString KeepBracketedNamesTogether(const QString& msg);

// The layout of a message dialog for the message `msg` shown in the font of
// `msgMetrics`; `dialogMetrics` is the dialog's own font (it places the
// sub-message of style 1). `captions` and `kinds` are the comma lists of the
// dialog: kind "1" is the OK button, "0" the Cancel button.
MsgDialogLayout ComputeMsgDialogLayout(const QString& msg, const QString& captions, const QString& kinds, int style,
                                       double dpiScale, const QFontMetrics& msgMetrics,
                                       const QFontMetrics& dialogMetrics);

class TShowMsgFrm : public QDialog {
    Q_OBJECT
public:
    explicit TShowMsgFrm(QWidget* parent = nullptr);
    ~TShowMsgFrm() override;

    // Fills the dialog (steps before it is shown).
    void setMessage(const QString& title, const QString& msg, int imageIndex, const QString& buttonCaptions,
                    const QString& subMsg, int style, const QString& buttonKinds);
    // The layout last applied by setMessage.
    const MsgDialogLayout& layoutInUse() const { return layout_; }
    // The icon index that is applied when the dialog shows.
    int imageIndex() const { return imageIndex_; }
    // The body of the dialog (439 x 200 at scale 1) inside the shadow margin.
    QRect bodyRect() const;

    void done(int result) override;

    QFrame* pnlTitle = nullptr;
    QLabel* titlenc = nullptr;
    QToolButton* CloseButton = nullptr;
    QFrame* MlSkinPanel1 = nullptr;
    QAbstractButton* lbMsg = nullptr;
    QLabel* lbMsg2 = nullptr;
    QFrame* MlSkinPanel2 = nullptr;
    QPushButton* mbtncancel = nullptr;
    QPushButton* mbtnok = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyLayout(const MsgDialogLayout& layout);
    void applyIcon();

    QWidget* body_ = nullptr;
    int shadow_ = 0;
    int imageIndex_ = 0;
    MsgDialogLayout layout_;
};

// The message dialog on screen, nullptr when none. Main thread only.
// Process-wide: the message sink shows one message dialog at a time for
// every part of the program, and the stop closes it wherever it came from.
extern TShowMsgFrm* ShowMsgFrm;
// Set while a message dialog exists (from its creation until it closes).
// Process-wide: the docking, the search bar and the library commands of
// the panel hold back while any message box of the program is up.
extern std::atomic<bool> ModalFormShowing;

// The sink that shows the message dialog.
MessageSink& DialogMessageSink();

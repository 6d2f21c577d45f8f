#pragma once

// The quick-reply bar at the bottom of the panel: one button per quick
// phrase of the current library, the add button "新增" that survives every
// rebuild, and the bar's close button. The bar is the scroll box itself
// (the wheel scrolls its flow panel) and owns its buttons and their code.
//
// What the bar asks of the rest of the program (sending a phrase, the
// phrase editor, the delete menu) goes through its hooks; an empty hook is
// skipped. What the panel around it must do after a change (rest the
// docking while the editor shows, lay out the bottom bar) the bar says by
// its signals.

#include <QList>
#include <QPoint>
#include <QScrollArea>
#include <QString>

#include <functional>

struct TSession;
class TTargetHolder;
class QFont;
class QPushButton;
class QToolButton;

struct QuickReplyBarHooks {
    // Sends a quick phrase to the attached chat window.
    std::function<void(const QString& phrase)> send_fast;
    // The quick-phrase editor, modal, with its title.
    std::function<void(const QString& title)> openQuickPhraseEditor;
    // The delete menu of the phrase with this contentNo, at a screen point.
    std::function<void(const QString& contentNo, const QPoint& globalPos)> popupQuickPhraseMenu;
};

class QuickReplyBar : public QScrollArea {
    Q_OBJECT
public:
    // The session says which library's phrases show and names the user in
    // the operation log; a phrase is sent only while `target` names a chat
    // window; `replyFontSize` gives the reply font size a rebuild takes.
    QuickReplyBar(const TSession& session, const TTargetHolder& target, std::function<int()> replyFontSize,
                  QWidget* parent);

    QuickReplyBarHooks hooks;

    // One phrase button, or with both empty the whole bar anew from the
    // quick phrases of the current library; then the bar is laid out.
    void showfastbtn2(const QString& contentNo, const QString& content);
    // The bar's and its flow panel's heights for the buttons it holds (the
    // bar spans the panel); the add button shows where the library allows.
    void LayoutQuickReplyBar();
    // The add button as wide as "      新增" in `measure`, plus 10.
    void fitAddButton(const QFont& measure);
    // The phrase buttons (the add button left out), in order.
    QList<QPushButton*> quickReplyButtons() const;

    void btnFastAddClick();
    void fastButtonClick(QPushButton* button);
    void fastButtonContextMenu(QPushButton* button, const QPoint& globalPos);
    void btnClose_FastClick();

    // The flow panel inside the scroll box, the add button in it and the
    // close button at the bar's right.
    QWidget* pnlfast2() const { return pnlfast2_; }
    QPushButton* btnFastAdd() const { return btnFastAdd_; }
    QToolButton* btnClose_Fast() const { return btnClose_Fast_; }

Q_SIGNALS:
    // The add button's editor is about to open / has closed and the bar is
    // rebuilt: the docking's poll rests in between.
    void editorOpening();
    void editorClosed();
    // showfastbtn2 has laid the bar out; its height may have changed.
    // `rebuilt`: the whole bar was made anew in the reply font size.
    void laidOut(bool rebuilt);
    // The user closed the bar (it is hidden already).
    void closedByUser();

private:
    QPushButton* addFastButton(const QString& contentNo, const QString& content);

    const TSession& session_;
    const TTargetHolder& target_;
    std::function<int()> replyFontSize_;
    QWidget* pnlfast2_ = nullptr;
    QPushButton* btnFastAdd_ = nullptr;
    QToolButton* btnClose_Fast_ = nullptr;
};

#pragma once

// The quick-phrase editor ("添加快捷话术"): the phrases of the current
// library as buttons, a memo to type a new one or change the one clicked.
// Every add, change and delete goes to the server at once (and into the
// phrase table); closing only decides the result (accepted when OK saved a
// phrase).

#include "core/Session.h"
#include "dialogs/FramelessDialog.h"

#include <QString>

class FlowLayout;
class MemTable;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

// The most phrases a library holds, and the longest phrase.
inline constexpr int kMaxPhrases = 10;
inline constexpr int kMaxPhraseChars = 100;

// The text when it has at most `n` characters, else its first `n` + "...".
QString EllipsizeText(const QString& text, int n);
// Only the ideographs U+4E00..U+9FA5, the digits and the Latin letters of
// the text (an emoji goes whole, both halves of its pair).
QString FilterPhraseChars(const QString& text);
// The phrase table of the team library (`team`) or the personal one
// (cdsfast_Team or cdsfast).
MemTable& CurrentPhraseTable(bool team);

class Tfrmfast : public FramelessDialog {
    Q_OBJECT
public:
    // Edits the phrases of the library `session` has chosen; the session
    // outlives the editor.
    explicit Tfrmfast(const TSession& session, QWidget* parent = nullptr);

    // The key of the phrase in the memo; "" while a new one is typed.
    QString sSelContentNo;

    QScrollArea* scrollFast = nullptr;
    QWidget* pnlfast2 = nullptr;
    FlowLayout* flowFast = nullptr;
    QWidget* pan_Add = nullptr;
    QPushButton* btnAdd = nullptr;
    QPlainTextEdit* memo_Fast = nullptr;
    QLabel* labTxtQty = nullptr;
    QPushButton* mbtnok = nullptr;
    QPushButton* mbtncancel = nullptr;

    void LoadPhraseButtons();
    void AddPhraseButton(const QString& contentNo, const QString& content);
    void RelayoutPhrases();
    // Saves the memo: a change of the phrase being edited, else a new one.
    // True when a server call succeeded.
    bool SaveMemoPhrase();
    // The number of phrase buttons.
    int phraseCount() const;
    // The phrase button and delete button of a key (null when none).
    QPushButton* phraseButton(const QString& contentNo) const;
    QToolButton* deleteButton(const QString& contentNo) const;

    // The clicks, for the buttons and for tests.
    void btnAddClick(QPushButton* button);
    void DeletePhrase(const QString& contentNo);
    void memoEnter();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool UpdatePhrase();
    bool AddPhrase();
    void memoChanged();
    void ShowPhraseDeleteButton(QWidget* panel, bool over);
    int phraseWidth(const QString& caption) const;

    const TSession& session_;
    QWidget* hoveredPanel_ = nullptr;
    bool inChange_ = false;
};

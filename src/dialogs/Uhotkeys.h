#pragma once

// The hotkey dialog: the modifier and up to two keys of a reply's content
// hotkey. Opened modally by the reply editor, which reads NewHotkeys after
// OK (the chosen code, or empty for none) and sets HotkeyDialogOpen back
// to 0 once it returns.

#include <QDialog>
#include <QLineEdit>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

// A key box: a key press shows the key's name and keeps its virtual-key
// code (as decimal text in the tooltip). Numpad digits show "Num1", F1 to
// F12 "F1"; any other key keeps its code and types its character, if it
// has one, in upper case; Backspace clears both; Esc and Enter go to the
// dialog and leave the box as it is. Names that Qt's upper-casing would
// change ("Num1") are kept as they are. With Shift held keys type as in
// any edit, and what they type has no code. At most two typed characters;
// the input method is off.
class TscGPEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TscGPEdit(QWidget* parent = nullptr);

    // The stored code, 0 when none.
    int code() const;
    // Shows `code`'s name and keeps the code (0: empty).
    void setCode(int code);
    // Empty to the dialog: no text, or text without a code.
    bool isEmptyKey() const { return text().isEmpty() || code() == 0; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void storeCode(int code);
};

class TFrmhotkeys : public QDialog {
    Q_OBJECT
public:
    // `owner` owns the window; `hotkeys` is the reply's current code.
    TFrmhotkeys(QWidget* owner, const QString& hotkeys);

    QString Fhotkeys;
    QString NewHotkeys;

    // Opens the settings window on a page (the main window's showUseinfoFrm);
    // asked for when the user agrees to turn hotkeys on.
    std::function<void(int pageid)> showUseinfoFrm;

    QWidget* pnlTitle = nullptr;
    QLabel* lblTitle = nullptr;
    QToolButton* btnClose = nullptr;
    QLabel* lblHint = nullptr;
    QComboBox* edthot0 = nullptr;
    TscGPEdit* edthot1 = nullptr;
    TscGPEdit* edthot2 = nullptr;
    QPushButton* btnClear = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    void btnClearClick();
    void btnOkClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

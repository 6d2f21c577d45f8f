#pragma once

// The one-line name entries: TFrmAdd (add or edit a folder, rename a plate)
// and TFrmchoiceNew (add a plate). The caller sets the texts, the maximum
// length and the starting text, may fill ClientDataSet1 with the names
// already taken, runs the dialog modally and reads lbledt1 when it was
// accepted. A blank name keeps the dialog open; a name found (as typed) in
// ClientDataSet1 is refused with a notice.

#include "data/MemTable.h"
#include "dialogs/FramelessDialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TNameEntryDialog : public FramelessDialog {
    Q_OBJECT
public:
    void setTitle(const QString& title);      // titlenc (the window title)
    void setLabel(const QString& label);      // lbltitle
    void setHint(const QString& hint);        // lbl1
    void setMaxLength(int utf16Units);        // of the name; a cut never splits a character
    void setText(const QString& text);        // the starting name

    QLabel* lbltitle = nullptr;
    QLineEdit* lbledt1 = nullptr;
    QLabel* lbl1 = nullptr;
    // The names already taken (column `name`); empty: any name goes.
    MemTable ClientDataSet1;

protected:
    TNameEntryDialog(const QString& okName, const QString& cancelName, const QString& hint, QWidget* parent);

    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;

private:
    void okClicked();
    bool nameTaken(const QString& name) const;
};

class TFrmAdd : public TNameEntryDialog {
    Q_OBJECT
public:
    explicit TFrmAdd(QWidget* parent = nullptr);
    QPushButton* mbtnok = nullptr;
    QPushButton* mbtncancel = nullptr;
};

class TFrmchoiceNew : public TNameEntryDialog {
    Q_OBJECT
public:
    explicit TFrmchoiceNew(QWidget* parent = nullptr);
    QPushButton* btnok = nullptr;
    QPushButton* btncancel = nullptr;
};

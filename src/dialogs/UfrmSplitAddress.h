#pragma once

// The address splitter ("智能地址切分（Velquora）"): a text with a buyer's
// delivery details goes to the address service, which splits it into
// contact, mobile, phone, province, city, district and address; the rows
// collect in a grid that exports as a spreadsheet (.xls or .xlsx). A check
// box switches the main window's clipboard watching on and off for good.
// One window, made on first use and kept for the run; closing hides it.

#include "dialogs/FramelessDialog.h"
#include "data/MemTable.h"

#include <QList>
#include <QPointer>
#include <QStringList>

class QAbstractTableModel;
class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;

class TfrmUfrmSplitAddress : public FramelessDialog {
    Q_OBJECT
public:
    explicit TfrmUfrmSplitAddress(QWidget* parent = nullptr);
    ~TfrmUfrmSplitAddress() override;

    // The grid's column titles, in order.
    static const QStringList kColumnTitles;
    // The prompt in the empty memo.
    static const QString kPrompt;

    QPlainTextEdit* memContent = nullptr;
    // The rows of one split, and all rows collected since the window was made.
    MemTable cdsAdd;
    MemTable cdsAddress;
    QTableView* dbgdAddress = nullptr;
    QCheckBox* cbMonitor = nullptr;
    QPushButton* btnParse = nullptr;
    QPushButton* MlSkinButton1 = nullptr; // 清除
    QPushButton* MlSkinButton2 = nullptr; // 删除
    QPushButton* MlSkinButton3 = nullptr; // 导出
    QPushButton* mbtnok = nullptr;        // 关闭
    QTimer* Timer1 = nullptr;

    void btnParseClick();
    void MlSkinButton1Click();
    void MlSkinButton2Click();
    void MlSkinButton3Click();
    void cbMonitorClick();
    void Timer1Timer();

    // What the export writes: the titles, then each collected row with its
    // record number.
    QList<QStringList> gridRows();
    // The grid's contents changed.
    void refreshGrid();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractTableModel* model_ = nullptr;
    bool splitting_ = false;
    // The text handed in, and the memo's text right after it was set: while
    // the memo still shows it, the text goes out as it came (the memo keeps
    // line ends as "\n" only).
    QString textAsGiven_;
    QString memoAsSet_;
    friend void OpenAddressSplitterWindow(const QString& text);
};

// The one splitter window once made.
// Process-wide: the tool button and the clipboard watcher both open this
// one window (OpenAddressSplitterWindow reuses it).
extern QPointer<TfrmUfrmSplitAddress> frmSplitAddress;

// The main window's OpenAddressSplitter hook: the window (made when
// missing) takes the text, shows on top without taking the activation, and
// with a text splits it at once (Timer1).
void OpenAddressSplitterWindow(const QString& text);
// Frees the window (tests).
void FreeAddressSplitter();

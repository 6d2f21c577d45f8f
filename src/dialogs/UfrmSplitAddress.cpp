/*
 * Splits pasted delivery text into address rows and collects them in a grid.
 * OpenAddressSplitterWindow makes or reuses the one window, puts the text in memContent and starts
 * Timer1, whose single tick runs btnParseClick. btnParseClick refills cdsAdd through SplitAddress,
 * appends each row with some address part to cdsAddress, and resets the AddressModel so the
 * QTableView rereads cdsAddress. Clear, delete and export all work on cdsAddress; export writes
 * gridRows through WriteSheetFile. The check box keeps the shared MonitorClipboard flag and the
 * registry value "monitoClip" in step.
 */
#include "dialogs/UfrmSplitAddress.h"
#include "core/ModalDialogs.h"

#include "core/Gcommon.h"
#include "core/MessageSink.h"
#include "data/JsonTables.h"
#include "data/XlsWriter.h"
#include "net/ServerConfig.h"
#include "widgets/ButtonPictures.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

// Null until the first open and again after the window is deleted, since QPointer clears itself;
// OpenAddressSplitterWindow then makes a new window.
QPointer<TfrmUfrmSplitAddress> frmSplitAddress;

// Column 0 is the record number; titles 1 to 7 must stay in the same order as kColumnFields, which
// AddressModel::data indexes with column - 1.
const QStringList TfrmUfrmSplitAddress::kColumnTitles = {
    QStringLiteral("序"), QStringLiteral("联系人"), QStringLiteral("手机"), QStringLiteral("电话"),
    QStringLiteral("省"), QStringLiteral("市"),     QStringLiteral("区"),   QStringLiteral("地址"),
};

const QString TfrmUfrmSplitAddress::kPrompt =
    QStringLiteral("粘贴整段信息,需包含联系人 手机 地址(不分顺序),各项之间用逗号或空格分隔,回车自动切分");

namespace {

// The fields behind the grid's columns after "序".
const char* const kColumnFields[] = {"contact", "mobile", "phone", "province", "city", "district", "address"};

// The collected rows; column 0 gives the record number.
class AddressModel : public QAbstractTableModel {
public:
    // Keeps a reference to the table, so the table must outlive the model; here cdsAddress is a
    // dialog member and the model a child of the grid, which the destructor deletes first.
    explicit AddressModel(MemTable& table, QObject* parent) : QAbstractTableModel(parent), t_(table) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : t_.RecordCount(); }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(TfrmUfrmSplitAddress::kColumnTitles.size());
    }
    // Gives only display and tooltip text. Column 0 shows row + 1 (row 0 shows "1") and has no
    // tooltip; column c looks up kColumnFields[c - 1] by name on each call, so a table without
    // that field shows an empty cell.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        if (index.column() == 0)
            return role == Qt::DisplayRole ? QVariant(QString::number(index.row() + 1)) : QVariant();
        const int col = t_.FieldIndex(QString::fromLatin1(kColumnFields[index.column() - 1]));
        return col < 0 ? QString() : t_.VisibleRow(index.row()).text(col);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // QStringList::value gives an empty string for a section past the eight titles.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return TfrmUfrmSplitAddress::kColumnTitles.value(section);
        return {};
    }
    // Nothing changes between begin and end: the table has already changed, and this only makes
    // every attached view reread all rows.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    MemTable& t_;
};

// The record number at the cell's top-left corner, 2 pixels or so in (the
// style's text margin). Drawn once, by the style, like every other cell.
class RecordNumberDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only column 0 is realigned; the text is still drawn by the base class, so the number is not
    // painted twice.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() == 0)
            option->displayAlignment = Qt::AlignLeft | Qt::AlignTop;
    }
};

// Reads the table's current record. A row with contact, mobile or phone but no province, city,
// district or address (all empty after trimming) counts as blank and is not collected.
bool BlankAddress(MemTable& t)
{
    for (const char* f : {"province", "city", "district", "address"})
        if (!t.FieldByName(QString::fromLatin1(f)).AsString().trimmed().isEmpty())
            return false;
    return true;
}

// The button neither takes focus nor becomes the dialog's auto-default, so a Return key press is
// not turned into a click on it.
QPushButton* captionButton(const QString& caption, const char* name, ButtonPicture picture, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(buttonIcon(picture));
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

TfrmUfrmSplitAddress::TfrmUfrmSplitAddress(QWidget* parent) : FramelessDialog(QSize(827, 456), parent)
{
    setObjectName(QStringLiteral("frmSplitAddress"));
    // Stays on top and shows without taking activation, so opening from the clipboard watcher
    // leaves the user's current window active.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setTitleDrag(true);
    setWindowTitle(QStringLiteral("智能地址切分（Velquora）"));
    // Both tables come from one spec, so the copy loop in btnParseClick finds every field of
    // cdsAddress in cdsAdd by name.
    RebuildDataSet(cdsAdd, QString::fromLatin1(kSplitAddressSpec));
    RebuildDataSet(cdsAddress, QString::fromLatin1(kSplitAddressSpec));

    auto* root = new QVBoxLayout(body());
    root->setContentsMargins(12, 10, 12, 10);
    root->setSpacing(8);

    auto* top = new QHBoxLayout;
    memContent = new QPlainTextEdit(body());
    memContent->setObjectName(QStringLiteral("memContent"));
    memContent->setPlaceholderText(kPrompt);
    memContent->setFixedHeight(80);
    // The filter turns Return or Enter in the memo into a split instead of a line break.
    memContent->installEventFilter(this);
    btnParse = captionButton(QStringLiteral("解析"), "btnParse", ButtonPicture::AddressSplit, body());
    btnParse->setFixedHeight(80);
    top->addWidget(memContent, 1);
    top->addWidget(btnParse);
    root->addLayout(top);

    dbgdAddress = new QTableView(body());
    dbgdAddress->setObjectName(QStringLiteral("dbgdAddress"));
    model_ = new AddressModel(cdsAddress, dbgdAddress);
    dbgdAddress->setModel(model_);
    dbgdAddress->setItemDelegate(new RecordNumberDelegate(dbgdAddress));
    dbgdAddress->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgdAddress->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgdAddress->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgdAddress->verticalHeader()->hide();
    dbgdAddress->verticalHeader()->setDefaultSectionSize(24);
    dbgdAddress->horizontalHeader()->setStretchLastSection(true);
    // Widths for the first seven columns only; the eighth, the address, takes the rest through the
    // stretched last section.
    const int widths[] = {40, 80, 110, 110, 80, 80, 80};
    for (int i = 0; i < 7; ++i)
        dbgdAddress->setColumnWidth(i, widths[i]);
    root->addWidget(dbgdAddress, 1);

    auto* bottom = new QHBoxLayout;
    cbMonitor = new QCheckBox(QStringLiteral("自动监控粘贴板地址"), body());
    cbMonitor->setObjectName(QStringLiteral("cbMonitor"));
    // Starts from the shared flag, so a new window shows the current watching state.
    cbMonitor->setChecked(MonitorClipboard.load());
    MlSkinButton1 = captionButton(QStringLiteral("清除"), "MlSkinButton1", ButtonPicture::Refresh, body());
    MlSkinButton2 = captionButton(QStringLiteral("删除"), "MlSkinButton2", ButtonPicture::Delete, body());
    MlSkinButton3 = captionButton(QStringLiteral("导出"), "MlSkinButton3", ButtonPicture::ImportExport, body());
    mbtnok = captionButton(QStringLiteral("关闭"), "mbtnok", ButtonPicture::Close, body());
    bottom->addWidget(cbMonitor);
    bottom->addStretch(1);
    for (QPushButton* b : {MlSkinButton1, MlSkinButton2, MlSkinButton3, mbtnok})
        bottom->addWidget(b);
    root->addLayout(bottom);

    // Timer1 waits 100 ms after the show before the split; Timer1Timer stops it, so it fires once
    // per start.
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TfrmUfrmSplitAddress::Timer1Timer);
    connect(btnParse, &QPushButton::clicked, this, &TfrmUfrmSplitAddress::btnParseClick);
    connect(MlSkinButton1, &QPushButton::clicked, this, &TfrmUfrmSplitAddress::MlSkinButton1Click);
    connect(MlSkinButton2, &QPushButton::clicked, this, &TfrmUfrmSplitAddress::MlSkinButton2Click);
    connect(MlSkinButton3, &QPushButton::clicked, this, &TfrmUfrmSplitAddress::MlSkinButton3Click);
    connect(mbtnok, &QPushButton::clicked, this, &QDialog::reject);
    connect(cbMonitor, &QCheckBox::clicked, this, &TfrmUfrmSplitAddress::cbMonitorClick);
}

TfrmUfrmSplitAddress::~TfrmUfrmSplitAddress()
{
    // The grid reads the tables, which go before the dialog's base class
    // hides the window's children.
    delete dbgdAddress;
    dbgdAddress = nullptr;
}

bool TfrmUfrmSplitAddress::eventFilter(QObject* watched, QEvent* event)
{
    // Any Return or Enter, with or without modifiers, is taken here, so typed text never gets a
    // line break; pasted text can still hold line ends.
    if (watched == memContent && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnParseClick();
            return true;
        }
    }
    return FramelessDialog::eventFilter(watched, event);
}

// Stops first so the split runs once. btnParseClick checks whether the window still exists after
// SplitAddress, so raise is called only if it survived.
void TfrmUfrmSplitAddress::Timer1Timer()
{
    Timer1->stop();
    QPointer<TfrmUfrmSplitAddress> self(this);
    btnParseClick();
    if (self)
        raise();
}

void TfrmUfrmSplitAddress::btnParseClick()
{
    // One split at a time: a key or a click during the wait does not start
    // another one.
    if (splitting_)
        return;
    // The memo stores line ends as "\n". While its text still equals memoAsSet_, the original text
    // goes out: "a\r\nb" given shows as "a\nb", and if unedited "a\r\nb" is sent.
    QString text = memContent->toPlainText();
    if (!memoAsSet_.isEmpty() && text == memoAsSet_)
        text = textAsGiven_;
    if (text.trimmed().isEmpty())
        return;
    // Set before SplitAddress, which can take a while; it keeps a second Return, click or timer
    // tick from starting another split.
    splitting_ = true;
    // Emptied each time, so only this answer's rows are copied below.
    RebuildDataSet(cdsAdd, QString::fromLatin1(kSplitAddressSpec));
    QPointer<TfrmUfrmSplitAddress> self(this);
    // The service gets the text as typed; the request encodes it.
    SplitAddress(text, cdsAdd);
    // The window may be gone once SplitAddress returns; no member is touched then.
    if (!self)
        return;
    splitting_ = false;
    // Every row of the answer counts, on the first split as on later ones;
    // rows without any part of an address are no result.
    int added = 0;
    // Copies field by field, by name, into a new record of cdsAddress; blank rows are skipped and
    // not counted.
    for (cdsAdd.First(); !cdsAdd.Eof(); cdsAdd.Next()) {
        if (BlankAddress(cdsAdd))
            continue;
        cdsAddress.Append();
        for (const FieldDef& f : cdsAddress.Fields())
            cdsAddress.FieldByName(f.name).SetString(cdsAdd.FieldByName(f.name).AsString());
        cdsAddress.Post();
        ++added;
    }
    // With nothing collected the memo keeps its text, so it can be edited and split again.
    if (added == 0)
        return;
    memContent->clear();
    textAsGiven_.clear();
    memoAsSet_.clear();
    refreshGrid();
    // Appended rows are last, so this selects the newest one.
    dbgdAddress->selectRow(cdsAddress.RecordCount() - 1);
}

void TfrmUfrmSplitAddress::refreshGrid()
{
    static_cast<AddressModel*>(model_)->reset();
}

void TfrmUfrmSplitAddress::MlSkinButton1Click()
{
    if (cdsAddress.IsEmpty())
        return;
    cdsAddress.EmptyDataSet();
    refreshGrid();
}

// Deletes the grid's current row, or the first when there is none. SetRecNo is 1-based, so row 2
// is record 3. The same row index is then selected, clamped: deleting row 2 of 3 selects row 1.
void TfrmUfrmSplitAddress::MlSkinButton2Click()
{
    if (cdsAddress.IsEmpty())
        return;
    const QModelIndex current = dbgdAddress->currentIndex();
    const int row = current.isValid() ? current.row() : 0;
    cdsAddress.SetRecNo(row + 1);
    cdsAddress.Delete();
    refreshGrid();
    if (!cdsAddress.IsEmpty())
        dbgdAddress->selectRow(std::min(row, cdsAddress.RecordCount() - 1));
}

// Reads through the model, so the file gets exactly the grid's text, record numbers included,
// under a first row of titles.
QList<QStringList> TfrmUfrmSplitAddress::gridRows()
{
    QList<QStringList> rows{kColumnTitles};
    for (int r = 0; r < model_->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model_->columnCount(); ++c)
            row << model_->data(model_->index(r, c), Qt::DisplayRole).toString();
        rows << row;
    }
    return rows;
}

void TfrmUfrmSplitAddress::MlSkinButton3Click()
{
    if (cdsAddress.IsEmpty())
        return;
    QPointer<TfrmUfrmSplitAddress> self(this);
    QFileDialog SaveDialog1(this);
    SaveDialog1.setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1.setOption(QFileDialog::DontUseNativeDialog);
    // An existing file is overwritten without a question.
    SaveDialog1.setOption(QFileDialog::DontConfirmOverwrite);
    SaveDialog1.setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1.setFileMode(QFileDialog::AnyFile);
    SaveDialog1.setNameFilters({QStringLiteral("*.xls"), QStringLiteral("*.xlsx")});
    SaveDialog1.setDefaultSuffix(QStringLiteral("xls"));
    // A name typed without extension takes the one of the chosen kind.
    connect(&SaveDialog1, &QFileDialog::filterSelected, &SaveDialog1, [&SaveDialog1](const QString& filter) {
        SaveDialog1.setDefaultSuffix(filter.endsWith(QLatin1String("xlsx")) ? QStringLiteral("xlsx")
                                                                            : QStringLiteral("xls"));
    });
    const int answer = ExecModalDialog(SaveDialog1);
    // The window may be deleted during the modal loop; nothing runs after that.
    if (!self || answer != QDialog::Accepted || SaveDialog1.selectedFiles().isEmpty())
        return;
    QString path = SaveDialog1.selectedFiles().constFirst();
    if (path.isEmpty())
        return;
    // Only the two spreadsheet kinds are written, each as its name says.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Any other extension gets ".xls" appended, e.g. "list.txt" becomes "list.txt.xls"; a name
    // without extension already got the default suffix from the dialog.
    if (suffix != QLatin1String("xls") && suffix != QLatin1String("xlsx"))
        path += QStringLiteral(".xls");
    QString error;
    // On failure the writer's error text follows the message on a new line.
    if (!WriteSheetFile(path, gridRows(), &error)) {
        ShowMsg(QStringLiteral("导出失败！") + QStringLiteral("\r\n") + error, 2);
        return;
    }
    ShowMsg(QStringLiteral("导出完成!"), 1);
}

void TfrmUfrmSplitAddress::cbMonitorClick()
{
    const bool on = cbMonitor->isChecked();
    // Atomic because the clipboard watcher reads the same flag; the registry keeps the choice for
    // later runs as "1" or "0".
    MonitorClipboard.store(on);
    WriteRegStringEx(platform::RegRoot::CurrentUser, kRegKeyProgramSettings, QStringLiteral("monitoClip"),
                     on ? QStringLiteral("1") : QStringLiteral("0"));
}

// The window is made on first call and reused after that. Both textAsGiven_ and memoAsSet_ are set
// right after the memo, so btnParseClick can tell whether the memo is still unedited. An empty
// text only shows the window.
void OpenAddressSplitterWindow(const QString& text)
{
    if (!frmSplitAddress)
        frmSplitAddress = new TfrmUfrmSplitAddress;
    TfrmUfrmSplitAddress* w = frmSplitAddress;
    w->memContent->setPlainText(text);
    w->textAsGiven_ = text;
    w->memoAsSet_ = w->memContent->toPlainText();
    w->show();
    if (!text.isEmpty())
        w->Timer1->start();
    w->raise();
}

void FreeAddressSplitter()
{
    // Deleting through the QPointer also clears it; with no window this deletes null and does
    // nothing.
    delete frmSplitAddress.data();
}

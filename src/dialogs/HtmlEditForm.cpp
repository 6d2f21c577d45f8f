/*
 * Runs the modal editor for one reply: its text with pictures, one video and emoticons, a label
 * name and colour, a hotkey and, for a new reply, its folder. Non-empty stored HTML puts the
 * editor in modify mode, which loads that HTML and hides the folder row; otherwise a placeholder
 * page shows and the folder combo is filled from the folder table. Saving is handed to the
 * ReplyEditorSave hook; while it runs, saving_ blocks a second save, the hotkey dialog, Cancel and
 * closing. The character counter follows document changes, and the two emoticon pickers are shared
 * between editors through file-level pointers.
 */
#include "dialogs/HtmlEditForm.h"

#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "core/MessageSink.h"
#include "core/ModalDialogs.h"
#include "data/FlookupDM.h"
#include "data/UserHabits.h"
#include "dialogs/EmoticonFrm.h"
#include "dialogs/Uhotkeys.h"
#include "net/Attachments.h"
#include "net/LibraryWrites.h"
#include "widgets/ButtonPictures.h"
#include "widgets/FileChooser.h"
#include "widgets/WorkAreaFit.h"
#include "widgets/HtmlEdit.h"
#include "widgets/WinColors.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

const QString kPictureFilter = QStringLiteral("图像文件 (*.jpg *.jpeg *.gif *.bmp *.png)");
const QString kVideoFilter = QStringLiteral(
    "全部 (*.mp4 *.avi *.wmv *.flv *.3gp *.mkv *.rmvb);;mp4视频(*.mp4) (*.mp4);;avi视频(*.avi) (*.avi);;"
    "wmv视频(*.wmv) (*.wmv);;flv视频(*.flv) (*.flv);;3gp视频(*.3gp) (*.3gp);;mkv视频(*.mkv) (*.mkv);;"
    "rmvb视频(*.rmvb) (*.rmvb)");
// %1 takes the stored reply HTML in modify mode; the page's own style sets the font and colour and
// removes the body border.
const QString kEditPage = QStringLiteral(
    "<html><head><style type=\"text/css\">body {border: 0px;overflow: auto;color:#00000000; font-family: "
    "\"微软雅黑\",sans-serif;}</style><body>%1</body></html>");

// Scales a design pixel count by DpiScale, rounded to nearest: with DpiScale 1.5, scaled(30) gives
// 45 and scaled(70) gives 105.
int scaled(double v)
{
    return int(std::lround(v * DpiScale));
}

// The two pickers outlive every editor and are reused by the next one.
QPointer<TEmoticonFrm> EmoticonFrm;
QPointer<TEmoticonFrm> CustomEmoticonFrm;

// Returns the picker for page 0, or the one for any other page. It creates that picker without a
// parent when none exists or the last one was deleted (the QPointer then reads null), and switches
// it to the page on every call.
TEmoticonFrm* keptPicker(int page)
{
    QPointer<TEmoticonFrm>& picker = page == 0 ? EmoticonFrm : CustomEmoticonFrm;
    if (!picker)
        picker = new TEmoticonFrm(nullptr);
    picker->setPage(page);
    return picker;
}

// Tool buttons take no focus, so clicking one leaves the focus where it was.
QToolButton* toolButton(QWidget* parent, const char* name, const QString& hint, ButtonPicture picture)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    setButtonPicture(b, picture, 20);
    b->setFixedSize(scaled(30), scaled(30));
    return b;
}

QLabel* rowCaption(QWidget* parent, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setFixedWidth(scaled(70));
    return l;
}

} // namespace

// The hook is a function-local static shared by every editor; it stays empty until something
// assigns to the returned reference, and while it is empty Act_SaveExecute only toggles the
// footer.
std::function<void(THtmlEditForm& form)>& ReplyEditorSave()
{
    static std::function<void(THtmlEditForm& form)> save;
    return save;
}

// Counts characters after dropping CR, LF and tab, so line breaks are free: "ab\r\ncd" counts 4.
// Text equal to kReplyPlaceholder after stripping counts 0, so the placeholder page reads as
// empty.
int ReplyTextLength(const QString& text)
{
    QString t = text;
    t.remove(QLatin1Char('\r'));
    t.remove(QLatin1Char('\n'));
    t.remove(QLatin1Char('\t'));
    return t == kReplyPlaceholder ? 0 : int(t.size());
}

// Places the picker 10 px right of the editor's left edge, with its bottom 2 px above the button's
// top: an editor at (100, 200), a button top of 600 and a picker 300 high give (110, 298).
QPoint EmoticonPickerTopLeft(const QPoint& editorTopLeft, int buttonTop, const QSize& pickerSize)
{
    return QPoint(editorTopLeft.x() + 10, buttonTop - 2 - pickerSize.height());
}

// Keeps order and count; only entries starting with "file:", in any letter case, are turned into
// local paths, and all other sources pass through unchanged.
QStringList SourcesWithoutScheme(const QStringList& sources)
{
    QStringList out;
    for (const QString& s : sources)
        out << (s.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ? FileUrlToLocalPath(s) : s);
    return out;
}

THtmlEditForm::THtmlEditForm(TSession& session, QWidget* sender, const QString& contentNo, const QString& content,
                             const QString& contentPath, const QString& contentHtml, const QString& cSort,
                             const QString& cFolderNo, const QString& cFolderName, const QString& cPlateNo,
                             const QString& cPlateName, const QString& lableName, const QString& lableColor,
                             const QString& hotKeys)
    : FramelessDialog(QSize(770, 552), sender)
    , fcontentNo(contentNo)
    , fcontenthtml(contentHtml)
    , fcontent(content)
    , fcontentpath(contentPath)
    , fplate(cPlateName)
    , fplateNo(cPlateNo)
    , ffloder(cFolderName)
    , ffloderNo(cFolderNo)
    , fLableName(lableName)
    , fcsort(cSort)
    , fhotKeys(hotKeys)
    , session_(session)
{
    setObjectName(QStringLiteral("HtmlEditForm"));
    // An empty or "0" colour falls back to 1; the value later selects the radio whose tag matches.
    fLableColor = lableColor.trimmed();
    if (fLableColor.isEmpty() || fLableColor == QLatin1String("0"))
        fLableColor = QStringLiteral("1");
    // Modify mode is decided by the stored HTML alone, so an existing reply with empty HTML opens
    // as a new one.
    ismodify = !contentHtml.isEmpty();
    // The window may be maximised from its title bar.
    setMinimumSize(size());
    // The base class fixed the size; lifting the maximum lets showMaximized grow the window, while
    // the design size stays the minimum.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setTitleDrag(true);

    minmaxBtn = new QToolButton(pnltitle);
    minmaxBtn->setObjectName(QStringLiteral("minmaxBtn"));
    minmaxBtn->setAutoRaise(true);
    minmaxBtn->setFocusPolicy(Qt::NoFocus);
    setButtonPicture(minmaxBtn, ButtonPicture::Maximise);
    // Index 1 puts the button between the caption, which holds index 0 with stretch, and the close
    // button.
    static_cast<QHBoxLayout*>(pnltitle->layout())->insertWidget(1, minmaxBtn);
    connect(minmaxBtn, &QToolButton::clicked, this, &THtmlEditForm::toggleMaximized);
    // Installed here for the title double-click that this class's eventFilter handles.
    pnltitle->installEventFilter(this);
    titlenc->installEventFilter(this);

    auto* outer = new QVBoxLayout(body());
    outer->setContentsMargins(0, 10, 0, 0);
    outer->setSpacing(0);
    pnl1 = new QWidget(body());
    pnl1->setObjectName(QStringLiteral("pnl1"));
    // Narrower where the screen is (a high display scale on a small one).
    pnl1->setMaximumWidth(770 - 2 * scaled(20));
    pnl1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addWidget(pnl1, 0, Qt::AlignHCenter | Qt::AlignTop);
    outer->addStretch(1);
    auto* root = new QVBoxLayout(pnl1);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(scaled(4));

    // Folder, label and colour rows.
    pnlLabels = new QWidget(pnl1);
    pnlLabels->setObjectName(QStringLiteral("pnlLabels"));
    auto* labels = new QVBoxLayout(pnlLabels);
    labels->setContentsMargins(0, 0, 0, 0);
    labels->setSpacing(scaled(8));
    Panel3 = new QWidget(pnlLabels);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    auto* folderRow = new QHBoxLayout(Panel3);
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->addWidget(rowCaption(Panel3, QStringLiteral("文件夹名称")));
    MlSkinComboBox1 = new QComboBox(Panel3);
    MlSkinComboBox1->setObjectName(QStringLiteral("MlSkinComboBox1"));
    MlSkinComboBox1->setFixedHeight(scaled(32));
    folderRow->addWidget(MlSkinComboBox1, 1);
    labels->addWidget(Panel3);
    // activated fires on user choices only, so FillFolderCombo's own setCurrentIndex leaves these
    // fields alone; OkClick reads the combo again anyway.
    connect(MlSkinComboBox1, &QComboBox::activated, this, [this](int i) {
        ffloder = MlSkinComboBox1->itemText(i);
        ffloderNo = MlSkinComboBox1->itemData(i).toString();
    });

    Panel2 = new QWidget(pnlLabels);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* labelRow = new QHBoxLayout(Panel2);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->addWidget(rowCaption(Panel2, QStringLiteral("标签名称")));
    edtLabel = new QLineEdit(Panel2);
    edtLabel->setObjectName(QStringLiteral("edtLabel"));
    edtLabel->setMaxLength(20);
    edtLabel->setPlaceholderText(QStringLiteral("20个字以内(选填)"));
    edtLabel->setFixedHeight(scaled(32));
    labelRow->addWidget(edtLabel, 1);
    labels->addWidget(Panel2);

    pnlColorButton = new QWidget(pnlLabels);
    pnlColorButton->setObjectName(QStringLiteral("pnlColorButton"));
    auto* colourRow = new QHBoxLayout(pnlColorButton);
    // The left margin is the caption width plus the layout's spacing, read before setSpacing
    // changes it, so the radios line up with the edit fields of the rows above, which keep the
    // default spacing.
    colourRow->setContentsMargins(scaled(70) + colourRow->spacing(), 0, 0, 0);
    colourRow->setSpacing(scaled(6));
    static const char* const kSwatchNames[] = {"btn1",         "MlSkinShape1", "MlSkinShape4", "MlSkinShape6",
                                               "MlSkinShape7", "MlSkinShape8", "MlSkinShape3"};
    // Seven colours with tags 1 to 7; kSwatchNames is indexed by tag - 1, and each radio and
    // swatch carries its tag as a property.
    for (int tag = 1; tag <= 7; ++tag) {
        auto* radio = new QRadioButton(pnlColorButton);
        radio->setObjectName(QStringLiteral("Radio%1").arg(tag));
        radio->setProperty("tag", tag);
        // The radios are not auto-exclusive: SyncColorRadios checks exactly the one with the
        // matching tag, which also re-checks a radio clicked while already checked instead of
        // leaving it cleared.
        radio->setAutoExclusive(false);
        radio->setFocusPolicy(Qt::NoFocus);
        connect(radio, &QRadioButton::clicked, this, [this, tag] { SyncColorRadios(tag); });
        auto* swatch = new QToolButton(pnlColorButton);
        swatch->setObjectName(QLatin1String(kSwatchNames[tag - 1]));
        swatch->setProperty("tag", tag);
        swatch->setFixedSize(scaled(36), scaled(18));
        swatch->setFocusPolicy(Qt::NoFocus);
        swatch->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 3px; }")
                                  .arg(fromWinColor(GetLabelFontColor(tag)).name()));
        // A swatch click goes through SelectLabelColor, which does nothing when that colour is
        // already chosen.
        connect(swatch, &QToolButton::clicked, this, [this, tag] { SelectLabelColor(tag); });
        radios << radio;
        swatches << swatch;
        colourRow->addWidget(radio);
        colourRow->addWidget(swatch);
        colourRow->addSpacing(scaled(8));
    }
    colourRow->addStretch(1);
    labels->addWidget(pnlColorButton);
    labels->addStretch(1);
    root->addWidget(pnlLabels);

    // Tool row.
    MlSkinPanel3 = new QWidget(pnl1);
    MlSkinPanel3->setObjectName(QStringLiteral("MlSkinPanel3"));
    auto* tools = new QHBoxLayout(MlSkinPanel3);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(scaled(6));
    MlSkinButton2 = toolButton(MlSkinPanel3, "MlSkinButton2", QStringLiteral("表情包"), ButtonPicture::Emoticon);
    scButton1 = toolButton(MlSkinPanel3, "scButton1", QStringLiteral("自定义表情包"), ButtonPicture::CustomEmoticon);
    MlSkinButton1 = toolButton(MlSkinPanel3, "MlSkinButton1", QStringLiteral("添加图片"), ButtonPicture::Picture);
    MlSkinButton3 = toolButton(MlSkinPanel3, "MlSkinButton3", QStringLiteral("添加视频"), ButtonPicture::Video);
    btnline = toolButton(MlSkinPanel3, "btnline", QStringLiteral("分段多次发送"), ButtonPicture::Separator);
    btnhotkey = toolButton(MlSkinPanel3, "btnhotkey", QStringLiteral("设置快捷键"), ButtonPicture::Hotkey);
    for (QToolButton* b : {MlSkinButton2, scButton1, MlSkinButton1, MlSkinButton3, btnline, btnhotkey})
        tools->addWidget(b);
    tools->addStretch(1);
    root->addWidget(MlSkinPanel3);
    connect(MlSkinButton2, &QToolButton::clicked, this, [this] { OpenEmoticons(0); });
    connect(scButton1, &QToolButton::clicked, this, [this] { OpenEmoticons(1); });
    connect(MlSkinButton1, &QToolButton::clicked, this, &THtmlEditForm::Act_InsertImageExecute);
    connect(MlSkinButton3, &QToolButton::clicked, this, &THtmlEditForm::InsertVideoCommand);
    connect(btnline, &QToolButton::clicked, this, &THtmlEditForm::InsertLineCommand);
    connect(btnhotkey, &QToolButton::clicked, this, &THtmlEditForm::HotkeyButtonClick);

    // Editing area.
    MlSkinPanel2 = new QWidget(pnl1);
    MlSkinPanel2->setObjectName(QStringLiteral("MlSkinPanel2"));
    MlSkinPanel2->setAttribute(Qt::WA_StyledBackground, true);
    MlSkinPanel2->setStyleSheet(QStringLiteral("QWidget#MlSkinPanel2 { background: #DCDFE6; }"));
    auto* area = new QVBoxLayout(MlSkinPanel2);
    area->setContentsMargins(1, 1, 1, 1);
    HtmlEdit1 = new THtmlEdit(MlSkinPanel2);
    HtmlEdit1->setFrameShape(QFrame::NoFrame);
    // A reply is chat text, where a tab character is of no use: Tab moves
    // on to the buttons.
    HtmlEdit1->setTabChangesFocus(true);
    area->addWidget(HtmlEdit1);
    root->addWidget(MlSkinPanel2);

    // Footer.
    pnlfoot = new QWidget(pnl1);
    pnlfoot->setObjectName(QStringLiteral("pnlfoot"));
    auto* foot = new QHBoxLayout(pnlfoot);
    foot->setContentsMargins(0, scaled(6), 0, 0);
    lbTextQty = new QLabel(QStringLiteral("0 / 500"), pnlfoot);
    lbTextQty->setObjectName(QStringLiteral("lbTextQty"));
    labImgUpload = new QLabel(QStringLiteral("正在上传图片..."), pnlfoot);
    labImgUpload->setObjectName(QStringLiteral("labImgUpload"));
    labImgUpload->hide();
    btnchoice = new QPushButton(QStringLiteral("选择图片"), pnlfoot);
    btnchoice->setObjectName(QStringLiteral("btnchoice"));
    btnchoice->setIcon(buttonIcon(ButtonPicture::Picture));
    mbtnok = new QPushButton(QStringLiteral("确定"), pnlfoot);
    mbtnok->setObjectName(QStringLiteral("mbtnok"));
    mbtncancel = new QPushButton(QStringLiteral("取消"), pnlfoot);
    mbtncancel->setObjectName(QStringLiteral("mbtncancel"));
    for (QPushButton* b : {btnchoice, mbtnok, mbtncancel}) {
        // With autoDefault off, no footer button becomes the default just by taking focus.
        b->setAutoDefault(false);
        b->setMinimumSize(scaled(90), scaled(30));
    }
    foot->addWidget(lbTextQty);
    foot->addWidget(labImgUpload);
    foot->addStretch(1);
    foot->addWidget(btnchoice);
    foot->addWidget(mbtnok);
    foot->addWidget(mbtncancel);
    root->addWidget(pnlfoot);
    setTabOrder(MlSkinComboBox1, edtLabel);
    setTabOrder(edtLabel, HtmlEdit1);
    setTabOrder(HtmlEdit1, btnchoice);
    setTabOrder(btnchoice, mbtnok);
    setTabOrder(mbtnok, mbtncancel);
    connect(btnchoice, &QPushButton::clicked, this, &THtmlEditForm::Act_InsertImageExecute);
    connect(mbtnok, &QPushButton::clicked, this, &THtmlEditForm::OkClick);
    connect(mbtncancel, &QPushButton::clicked, this, &THtmlEditForm::CancelClick);

    // Context menu of the editing control.
    pmHtmlEdit = new QMenu(this);
    pmHtmlEdit->setObjectName(QStringLiteral("pmHtmlEdit"));
    auto item = [this](const char* name, const QString& caption) {
        QAction* a = pmHtmlEdit->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    N1 = item("N1", QStringLiteral("插入图片"));
    N7 = item("N7", QStringLiteral("插入视频"));
    N2 = item("N2", QStringLiteral("显示图片路径"));
    x1 = item("x1", QStringLiteral("显示视频路径"));
    pmHtmlEdit->addSeparator();
    N6 = item("N6", QStringLiteral("剪切"));
    N4 = item("N4", QStringLiteral("复制"));
    N5 = item("N5", QStringLiteral("粘贴"));
    connect(N1, &QAction::triggered, this, &THtmlEditForm::Act_InsertImageExecute);
    connect(N7, &QAction::triggered, this, &THtmlEditForm::InsertVideoCommand);
    connect(N2, &QAction::triggered, this, &THtmlEditForm::ShowPicturePaths);
    connect(x1, &QAction::triggered, this, &THtmlEditForm::ShowVideoPaths);
    connect(N6, &QAction::triggered, this, &THtmlEditForm::Act_CutExecute);
    connect(N4, &QAction::triggered, this, &THtmlEditForm::Act_CopyExecute);
    connect(N5, &QAction::triggered, this, &THtmlEditForm::Act_PasteExecute);
    HtmlEdit1->setContextMenu(pmHtmlEdit);

    // The timer starts on the first show and stops itself once the counter has shown non-empty
    // text; see Timer_TextQtyTimer.
    Timer_TextQty = new QTimer(this);
    Timer_TextQty->setInterval(1000);
    connect(Timer_TextQty, &QTimer::timeout, this, &THtmlEditForm::Timer_TextQtyTimer);

    // Both hooks are members that can be replaced; by default the file chooser opens with this
    // form as parent, and pickers come from keptPicker.
    dlgOpenImage = [this](const QString& filter) { return ChooseFilesToOpen(this, filter, true); };
    emoticonPicker = keptPicker;

    // Opening.
    if (ismodify)
        HtmlEdit1->SetHtml(kEditPage.arg(fcontenthtml));
    else
        HtmlEdit1->ShowPlaceholderPage();
    edtLabel->setText(fLableName);
    // A colour text that is not a number reads as 0 from toInt, a tag no radio has, so no radio
    // ends up checked.
    SelectLabelColor(fLableColor.toInt());
    setWindowTitle(ismodify ? QStringLiteral("编辑话术内容") : QStringLiteral("添加话术内容"));
    // DTime marks the last change; the counter timer waits for 300 ms of quiet after it.
    DTime = QDateTime::currentDateTime();
    RegisterChangeSink();
    applyModeSizes();
    // The folder combo is filled only for a new reply; in modify mode its row is hidden.
    if (!ismodify)
        FillFolderCombo();
}

// Pickers parented to this editor would be deleted with it. Detaching them first keeps them alive
// for the next editor, and clearing SelEmoticonEvent drops the callback bound to this one.
THtmlEditForm::~THtmlEditForm()
{
    // The kept pickers go back to the application.
    for (TEmoticonFrm* picker : {EmoticonFrm.data(), CustomEmoticonFrm.data()}) {
        if (picker && picker->parentWidget() == this) {
            picker->hide();
            picker->SelEmoticonEvent = nullptr;
            picker->setParent(nullptr, picker->windowFlags());
        }
    }
}

void THtmlEditForm::applyModeSizes()
{
    Panel3->setVisible(!ismodify);
    // Modify mode hides the folder row, so the label area shrinks from 155 to 100 scaled pixels
    // and the editor may grow to 285 instead of 235.
    pnlLabels->setFixedHeight(scaled(ismodify ? 100 : 155));
    // Lower only where the window is cut to a small work area.
    MlSkinPanel2->setMinimumHeight(scaled(80));
    MlSkinPanel2->setMaximumHeight(scaled(ismodify ? 285 : 235));
    MlSkinPanel2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

void THtmlEditForm::showEvent(QShowEvent* event)
{
    // The base runs first, so the window is placed before the focus is set; everything after this
    // runs on the first show only.
    FramelessDialog::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    HtmlEdit1->SetFocusToDoc();
    // Sets the counter at once from the opened text and stamps DTime.
    WMHtmlDocChanged();
    Timer_TextQty->start();
}

bool THtmlEditForm::eventFilter(QObject* watched, QEvent* event)
{
    // A double-click on the title panel or the caption toggles maximising and is consumed; every
    // other event, the drag press included, goes to the base filter.
    if ((watched == pnltitle || watched == titlenc) && event->type() == QEvent::MouseButtonDblClick) {
        toggleMaximized();
        return true;
    }
    return FramelessDialog::eventFilter(watched, event);
}

void THtmlEditForm::toggleMaximized()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

// --- Folder, label, colour ---------------------------------------------------------------

void THtmlEditForm::FillFolderCombo()
{
    // A view of every stored row: the table's own filter stays as it is.
    const MemTable view(session_.teamLibrary ? FlookupDM->cdsFolder_Team : FlookupDM->cdsfolder);
    MemTable rows(view);
    const int plateCol = rows.FieldIndex(QStringLiteral("fPlateNo"));
    const int nameCol = rows.FieldIndex(QStringLiteral("folderName"));
    const int keyCol = rows.FieldIndex(QStringLiteral("folderNo"));
    MlSkinComboBox1->clear();
    // A missing column leaves the combo empty, and OkClick then refuses to save a new reply.
    if (plateCol < 0 || nameCol < 0 || keyCol < 0)
        return;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        // Only folders of this reply's plate are listed; each item keeps its folderNo as item
        // data.
        if (rows.Field(plateCol).AsString() != fplateNo)
            continue;
        MlSkinComboBox1->addItem(rows.Field(nameCol).AsString(), rows.Field(keyCol).AsString());
    }
    // An empty folder number, or one not in the list (findData gives -1), leaves nothing selected.
    MlSkinComboBox1->setCurrentIndex(ffloderNo.isEmpty() ? -1 : MlSkinComboBox1->findData(ffloderNo));
}

void THtmlEditForm::SelectLabelColor(int index)
{
    // Choosing the current colour again is a no-op.
    if (index == LastSelectIndex)
        return;
    LastSelectIndex = index;
    SyncColorRadios(index);
}

void THtmlEditForm::SyncColorRadios(int index)
{
    for (QRadioButton* r : std::as_const(radios))
        r->setChecked(r->property("tag").toInt() == index);
    // Records the choice also when this is reached from a radio click, so the shortcut in
    // SelectLabelColor sees it.
    LastSelectIndex = index;
}

// --- Pictures, video, separator -------------------------------------------------------------

QStringList THtmlEditForm::ListPictureSources() const
{
    return SourcesWithoutScheme(htmledit::Sources(*HtmlEdit1->document(), false));
}

QStringList THtmlEditForm::ListVideoSources() const
{
    return SourcesWithoutScheme(htmledit::Sources(*HtmlEdit1->document(), true));
}

void THtmlEditForm::Act_InsertImageExecute()
{
    const int n = int(ListPictureSources().size());
    // Refuses before the chooser opens when the editor already holds the maximum number of
    // pictures.
    if (n >= kMaxReplyPictures) {
        ShowMsg(QStringLiteral("图片个数已满20个"), 0);
        return;
    }
    const QStringList files = dlgOpenImage ? dlgOpenImage(kPictureFilter) : QStringList();
    // When the choice would pass the limit, the whole choice is refused, not cut down. A cancelled
    // chooser gives an empty list, which passes and inserts nothing.
    if (files.size() + n > kMaxReplyPictures) {
        ShowMsg(QStringLiteral("图片个数最大20个"), 0);
        return;
    }
    for (const QString& file : files) {
        // A file gone since it was chosen is left out.
        if (!QFileInfo(file).isFile())
            continue;
        // Only files passing CheckImageFormat are inserted; the rest of the list is still
        // processed.
        if (CheckImageFormat(file))
            InsertPictureFile(file);
    }
}

void THtmlEditForm::InsertPictureFile(const QString& path)
{
    HtmlEdit1->SetFocusToDoc();
    QTextCursor c = HtmlEdit1->textCursor();
    // The selection is dropped so that the picture goes in at the caret instead of replacing the
    // selected text.
    c.clearSelection();
    HtmlEdit1->setTextCursor(c);
    // The picture is referenced by a file URL, which ListPictureSources turns back into a local
    // path; the plain path is recorded as well.
    HtmlEdit1->insertPictureAtCursor(LocalPathToFileUrl(path));
    HtmlEdit1->recordInsertedFile(path);
}

void THtmlEditForm::InsertVideoCommand()
{
    // One video per reply: an existing video stops the command before the chooser opens.
    if (!ListVideoSources().isEmpty()) {
        ShowMsg(QStringLiteral("一个话术，最大支持一个视频上传"), 0);
        return;
    }
    const QStringList files = dlgOpenImage ? dlgOpenImage(kVideoFilter) : QStringList();
    if (files.size() > 1) {
        ShowMsg(QStringLiteral("视频个数最大1个"), 0);
        return;
    }
    // A cancelled chooser, or a file gone since it was chosen, ends the command quietly.
    if (files.isEmpty() || !QFileInfo(files.first()).isFile())
        return;
    HtmlEdit1->SetFocusToDoc();
    // The suffix is passed with the path: "clip.mp4" gives "mp4".
    HtmlEdit1->EditCommands().InsertVideo(files.first(), QFileInfo(files.first()).suffix());
}

void THtmlEditForm::ShowPicturePaths()
{
    const QStringList list = ListPictureSources();
    // Shows one path per line, with %20 shown as a space; nothing appears when the list is empty.
    if (!list.isEmpty())
        ShowMsgSync(list.join(QStringLiteral("\r\n")).replace(QStringLiteral("%20"), QStringLiteral(" ")), 0);
}

void THtmlEditForm::ShowVideoPaths()
{
    const QStringList list = ListVideoSources();
    if (!list.isEmpty())
        ShowMsgSync(list.join(QStringLiteral("\r\n")).replace(QStringLiteral("%20"), QStringLiteral(" ")), 0);
}

void THtmlEditForm::InsertLineCommand()
{
    HtmlEdit1->EditCommands().InsertLine();
}

// --- Emoticons ----------------------------------------------------------------------------------

void THtmlEditForm::OpenEmoticons(int page)
{
    // Emoticons go in as pictures, so a full editor refuses them too.
    if (ListPictureSources().size() >= kMaxReplyPictures) {
        ShowMsg(QStringLiteral("图片个数已满20个"), 0);
        return;
    }
    TEmoticonFrm* picker = emoticonPicker ? emoticonPicker(page) : nullptr;
    if (!picker)
        return;
    // A window of its own above the editor; a child of the modal editor so
    // that it takes input while the editor runs.
    if (picker->parentWidget() != this)
        picker->setParent(this, picker->windowFlags());
    // The callback holds a QPointer, so a picker that outlives this editor does not call into it
    // once it is gone.
    QPointer<THtmlEditForm> self(this);
    picker->SelEmoticonEvent = [self](const QString& path) {
        if (self)
            self->EmoticonSelected(path);
    };
    QToolButton* button = page == 0 ? MlSkinButton2 : scButton1;
    const QPoint buttonTop = button->mapToGlobal(QPoint(0, 0));
    // Positions the picker by the clicked button's top, then lets KeepInWorkArea adjust that
    // position before showing.
    picker->move(EmoticonPickerTopLeft(frameGeometry().topLeft(), buttonTop.y(), picker->size()));
    KeepInWorkArea(*picker);
    picker->show();
    picker->raise();
    picker->activateWindow();
}

void THtmlEditForm::EmoticonSelected(const QString& sPath)
{
    // Only an existing file is inserted.
    if (QFileInfo(sPath).isFile())
        InsertPictureFile(sPath);
}

// --- Counter ------------------------------------------------------------------------------------

void THtmlEditForm::RegisterChangeSink()
{
    // The flag keeps contentsChanged connected once, though both the constructor and the timer
    // call this.
    if (sinkConnected_)
        return;
    sinkConnected_ = true;
    connect(HtmlEdit1->document(), &QTextDocument::contentsChanged, this, &THtmlEditForm::WMHtmlDocChanged);
}

QString THtmlEditForm::countText() const
{
    return QStringLiteral("%1 / %2").arg(ReplyTextLength(HtmlEdit1->Text())).arg(kMaxReplyChars);
}

void THtmlEditForm::WMHtmlDocChanged()
{
    // Each change restarts the 300 ms quiet period that the timer waits for.
    DTime = QDateTime::currentDateTime();
    lbTextQty->setText(countText());
}

void THtmlEditForm::Timer_TextQtyTimer()
{
    // Waits until 300 ms after the last change: a tick 250 ms after it returns, and one at 400 ms
    // goes on.
    if (DTime.msecsTo(QDateTime::currentDateTime()) <= 300)
        return;
    const QString text = HtmlEdit1->Text();
    // Empty or placeholder-only text keeps the timer running; once real text has been counted, the
    // timer stops and document changes alone update the label.
    if (text.isEmpty() || ReplyTextLength(text) == 0)
        return;
    lbTextQty->setText(countText());
    RegisterChangeSink();
    Timer_TextQty->stop();
}

// --- Hotkey, OK, Cancel ---------------------------------------------------------------------------

void THtmlEditForm::HotkeyButtonClick()
{
    // No hotkey dialog opens while a save is running.
    if (saving_)
        return;
    auto* dialog = new TFrmhotkeys(this, fhotKeys);
    dialog->showUseinfoFrm = showSettingsPage;
    const bool ok = ExecModalDialog(*dialog) == QDialog::Accepted;
    if (ok)
        fhotKeys = dialog->NewHotkeys;
    delete dialog;
    // HotkeyDialogOpen is reset to 0 after every run of the dialog, accepted or not.
    HotkeyDialogOpen.exchange(0);
    // A new reply keeps the hotkey in fhotKeys only, to be saved with the rest; an existing reply
    // has it stored at once.
    if (!ok || !ismodify)
        return;
    // Only the hotkey is stored now; the editor stays open with what the
    // user typed, for OK to save it or Cancel to drop it.
    const QString before = fhotKeys;
    QPointer<THtmlEditForm> self(this);
    MemTable& table = session_.teamLibrary ? FlookupDM->cdsContent_Team : FlookupDM->cdsContent;
    // Stores into the team or the personal content table, following the session's library.
    const bool stored = updateChatHotKeys(session_.user.userId, fcontentNo, fhotKeys, table, false);
    // If the editor was destroyed while the store ran, none of its members are touched.
    if (!self)
        return;
    if (stored)
        hotkeyStored_ = true;
    else
        fhotKeys = before;
}

void THtmlEditForm::OkClick()
{
    // A new reply needs a chosen folder both in the combo and in ffloderNo.
    if (!ismodify && (MlSkinComboBox1->currentIndex() < 0 || ffloderNo.isEmpty())) {
        ShowMsg(QStringLiteral("请选择文件夹"), 0);
        return;
    }
    if (!ismodify) {
        // Takes the folder from the combo itself, so it is right even when no activated signal
        // came.
        ffloder = MlSkinComboBox1->currentText();
        ffloderNo = MlSkinComboBox1->currentData().toString();
    }
    Act_SaveExecute();
}

void THtmlEditForm::Act_SaveExecute()
{
    // A second OK while the save waits on the server is ignored.
    if (saving_)
        return;
    saving_ = true;
    // The footer is disabled during the save, so Cancel and the other footer buttons can't be
    // pressed.
    pnlfoot->setEnabled(false);
    mbtnok->setEnabled(false);
    QPointer<THtmlEditForm> self(this);
    if (ReplyEditorSave())
        ReplyEditorSave()(*this);
    // The hook may close and destroy the editor; in that case none of its members are touched.
    if (!self)
        return;
    saving_ = false;
    pnlfoot->setEnabled(true);
    mbtnok->setEnabled(true);
}

void THtmlEditForm::reject()
{
    // Esc, the close button and Cancel all end here, and all are ignored during a save.
    if (saving_)
        return;
    // A hotkey stored from this editor changed the library: the caller
    // shows it, however the editor ends.
    if (hotkeyStored_) {
        done(QDialog::Accepted);
        return;
    }
    FramelessDialog::reject();
}

void THtmlEditForm::closeEvent(QCloseEvent* event)
{
    // Closing the window is refused during a save as well.
    if (saving_) {
        event->ignore();
        return;
    }
    FramelessDialog::closeEvent(event);
}

void THtmlEditForm::CancelClick()
{
    // Clears the editor before rejecting; if a hotkey was stored, the dialog still ends Accepted.
    HtmlEdit1->Operate().Clear();
    reject();
}

void THtmlEditForm::Act_CopyExecute() { HtmlEdit1->Operate().Copy(); }
void THtmlEditForm::Act_CutExecute() { HtmlEdit1->Operate().Cut(); }
void THtmlEditForm::Act_PasteExecute() { HtmlEdit1->Operate().Paste(); }
void THtmlEditForm::Act_UndoExecute() { HtmlEdit1->Operate().Undo(); }
void THtmlEditForm::Act_RedoExecute() { HtmlEdit1->Operate().Redo(); }
void THtmlEditForm::Act_SelectAllExecute() { HtmlEdit1->Operate().SelectAll(); }
void THtmlEditForm::Act_IndentExecute() { HtmlEdit1->EditCommands().Indent(); }
void THtmlEditForm::Act_OutdentExecute() { HtmlEdit1->EditCommands().Outdent(); }
void THtmlEditForm::Act_JustifyRightExecute() { HtmlEdit1->EditCommands().JustifyRight(); }
void THtmlEditForm::Act_RemoveformatExecute() { HtmlEdit1->EditCommands().Removeformat(); }
void THtmlEditForm::Act_UnselectExecute() { HtmlEdit1->EditCommands().Unselect(); }
// close() goes through closeEvent, so it too is refused during a save.
void THtmlEditForm::Act_ExitExecute() { close(); }

/*
 * Edits the current quick-reply phrase list, personal or team as the session says. Each phrase is
 * a panel "pan_<contentNo>" in a flow layout in a scroll area, after the fixed add panel; it holds
 * a caption button "btn_<contentNo>" and a hidden delete button "btnClose_<contentNo>". Object
 * names and the "tag" property are how later code finds, counts and tells these widgets apart.
 * sSelContentNo holds the phrase being edited: SaveMemoPhrase updates it through
 * updateChatContent, or adds a new phrase through addChatContentFast; DeletePhrase calls
 * delChatContent first. memoChanged keeps the memo to allowed characters and kMaxPhraseChars.
 */
#include "dialogs/Ufrmfast.h"

#include "core/Gcommon.h"
#include "core/MessageSink.h"
#include "core/RichText.h"
#include "core/TextHelpers.h"
#include "data/FlookupDM.h"
#include "net/LibraryWrites.h"
#include "widgets/ButtonPictures.h"
#include "widgets/FlowLayout.h"
#include "widgets/WinColors.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

const QString kLimitToast = QStringLiteral("添加快捷回复已达上限！");
// The three prefixes tie each phrase's widgets to its contentNo; phraseCount, phraseButton,
// deleteButton and ShowPhraseDeleteButton all rely on them.
const QString kPanelPrefix = QStringLiteral("pan_");
const QString kButtonPrefix = QStringLiteral("btn_");
const QString kClosePrefix = QStringLiteral("btnClose_");
const QString kPhrasePlate = QStringLiteral("P0001");
const QString kPhraseFolder = QStringLiteral("F0001");
// Tag 0 marks phrase widgets and 999 the add panel and its button; btnAddClick picks its branch by
// this tag.
constexpr int kPhraseTag = 0;
constexpr int kAddTag = 999;
// Pixels the scroll bar moves per wheel event, whatever the wheel's delta size.
constexpr int kWheelStep = 10;

// At a DpiScale of 1.5, scaled(70) gives 105.
int scaled(double v)
{
    return qRound(v * DpiScale);
}

// Accepts U+4E00 to U+9FA5 (CJK ideographs), ASCII digits and ASCII letters; spaces, punctuation
// and line ends are dropped.
bool allowedPhraseChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x4E00 && u <= 0x9FA5) || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

} // namespace

// Counts UTF-16 units: with n = 8, "abcdefghij" becomes "abcdefgh..." while an 8-unit text is kept
// whole.
QString EllipsizeText(const QString& text, int n)
{
    if (text.size() <= n)
        return text;
    return text.left(n) + QStringLiteral("...");
}

QString FilterPhraseChars(const QString& text)
{
    QString out;
    // The reserve is capped, so a huge paste does not reserve its full size; the result is not cut
    // here, memoChanged cuts it.
    out.reserve(qMin<qsizetype>(text.size(), 4 * kMaxPhraseChars));
    for (QChar c : text)
        if (allowedPhraseChar(c))
            out += c;
    return out;
}

MemTable& CurrentPhraseTable(bool team)
{
    // Dereferences FlookupDM, so callers must check it first.
    return team ? FlookupDM->cdsfast_Team : FlookupDM->cdsfast;
}

Tfrmfast::Tfrmfast(const TSession& session, QWidget* parent)
    : FramelessDialog(QSize(539, 438), parent), session_(session)
{
    setObjectName(QStringLiteral("Tfrmfast"));
    setWindowTitle(QStringLiteral("添加快捷话术"));

    auto* root = new QVBoxLayout(body());
    root->setContentsMargins(scaled(20), scaled(12), scaled(20), scaled(14));
    root->setSpacing(scaled(8));

    scrollFast = new QScrollArea(body());
    scrollFast->setObjectName(QStringLiteral("MlSkinScrollBar1"));
    scrollFast->setWidgetResizable(true);
    scrollFast->setFrameShape(QFrame::NoFrame);
    scrollFast->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Fixed height: pnlfast2 grows through the minimum height RelayoutPhrases sets, and the area
    // scrolls.
    scrollFast->setFixedHeight(scaled(150));
    pnlfast2 = new QWidget;
    pnlfast2->setObjectName(QStringLiteral("pnlfast2"));
    flowFast = new FlowLayout(pnlfast2, scaled(6), scaled(6));
    flowFast->setContentsMargins(scaled(3), scaled(3), scaled(3), scaled(3));
    scrollFast->setWidget(pnlfast2);
    // On the viewport a resize re-lays the phrases and a wheel scrolls by kWheelStep; see
    // eventFilter.
    scrollFast->viewport()->installEventFilter(this);
    root->addWidget(scrollFast);

    pan_Add = new QWidget(pnlfast2);
    pan_Add->setObjectName(QStringLiteral("pan_Add"));
    pan_Add->setProperty("tag", kAddTag);
    pan_Add->setFixedSize(scaled(70), scaled(30));
    auto* addRow = new QHBoxLayout(pan_Add);
    addRow->setContentsMargins(0, 0, 0, 0);
    btnAdd = new QPushButton(QStringLiteral("新增"), pan_Add);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setProperty("tag", kAddTag);
    btnAdd->setFocusPolicy(Qt::NoFocus);
    btnAdd->setFixedHeight(scaled(30));
    btnAdd->setIcon(buttonIcon(ButtonPicture::Add));
    addRow->addWidget(btnAdd);
    flowFast->addWidget(pan_Add);
    // btnAdd hands itself to btnAddClick, whose tag 999 picks the add branch.
    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(btnAdd); });

    memo_Fast = new QPlainTextEdit(body());
    memo_Fast->setObjectName(QStringLiteral("memo_Fast"));
    memo_Fast->setPlaceholderText(QStringLiteral("长度在100位字符以内，仅限汉字、字母和数字"));
    QPalette mp = memo_Fast->palette();
    mp.setColor(QPalette::PlaceholderText, fromWinColor(11711154));
    memo_Fast->setPalette(mp);
    memo_Fast->installEventFilter(this);
    root->addWidget(memo_Fast, 1);
    connect(memo_Fast, &QPlainTextEdit::textChanged, this, &Tfrmfast::memoChanged);

    labTxtQty = new QLabel(QStringLiteral("0/100"), body());
    labTxtQty->setObjectName(QStringLiteral("labTxtQty"));
    labTxtQty->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    root->addWidget(labTxtQty);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    mbtnok = new QPushButton(QStringLiteral("确定"), body());
    mbtnok->setObjectName(QStringLiteral("mbtnok"));
    mbtnok->setMinimumSize(scaled(90), scaled(30));
    mbtncancel = new QPushButton(QStringLiteral("取消"), body());
    mbtncancel->setObjectName(QStringLiteral("mbtncancel"));
    mbtncancel->setMinimumSize(scaled(90), scaled(30));
    mbtnok->setAutoDefault(false);
    mbtncancel->setAutoDefault(false);
    buttons->addWidget(mbtnok);
    buttons->addWidget(mbtncancel);
    root->addLayout(buttons);
    // An empty memo closes as Rejected without saving. Otherwise the result is Accepted only if
    // SaveMemoPhrase succeeds; an unchanged selected phrase makes UpdatePhrase return false, so
    // Rejected.
    connect(mbtnok, &QPushButton::clicked, this, [this] {
        const bool saved = !memo_Fast->toPlainText().isEmpty() && SaveMemoPhrase();
        done(saved ? QDialog::Accepted : QDialog::Rejected);
    });
    connect(mbtncancel, &QPushButton::clicked, this, &QDialog::reject);

    LoadPhraseButtons();
    // Deferred to the event loop so the focus is set after the window is up.
    QTimer::singleShot(0, this, [this] {
        if (mbtnok->isEnabled())
            mbtnok->setFocus();
    });
}

int Tfrmfast::phraseWidth(const QString& caption) const
{
    // Caption width plus 26 scaled pixels, room for the delete button, but never under 70 scaled.
    return qMax(QFontMetrics(btnAdd->font()).horizontalAdvance(caption) + scaled(26), scaled(70));
}

int Tfrmfast::phraseCount() const
{
    int n = 0;
    // Only direct children are counted, and the add panel is not; DeletePhrase blanks the name of
    // a panel awaiting deletion so it stops counting at once.
    for (QObject* child : pnlfast2->children())
        if (child->isWidgetType() && child->objectName().startsWith(kPanelPrefix) && child != pan_Add)
            ++n;
    return n;
}

QPushButton* Tfrmfast::phraseButton(const QString& contentNo) const
{
    return pnlfast2->findChild<QPushButton*>(kButtonPrefix + contentNo);
}

QToolButton* Tfrmfast::deleteButton(const QString& contentNo) const
{
    return pnlfast2->findChild<QToolButton*>(kClosePrefix + contentNo);
}

void Tfrmfast::LoadPhraseButtons()
{
    // Removes every phrase panel (tag 0, "pan_" name) and keeps the add panel; the list is copied
    // first because deleting children changes it.
    const QObjectList children = pnlfast2->children();
    for (QObject* child : children)
        if (child->isWidgetType() && child != pan_Add && child->property("tag").toInt() == kPhraseTag
            && child->objectName().startsWith(kPanelPrefix))
            delete child;
    // The panel it pointed at may just have been deleted.
    hoveredPanel_ = nullptr;
    if (FlookupDM) {
        MemTable table(CurrentPhraseTable(session_.teamLibrary));
        // A table with no fields gives no buttons; without FlookupDM only the add panel stays.
        if (table.FieldCount() > 0)
            for (table.First(); !table.Eof(); table.Next())
                AddPhraseButton(table.FieldByName(QStringLiteral("contentNo")).AsString(),
                                table.FieldByName(QStringLiteral("content")).AsString());
    }
    RelayoutPhrases();
}

void Tfrmfast::AddPhraseButton(const QString& contentNo, const QString& content)
{
    // The button shows at most 8 units plus "..."; the full text sits in the tooltip and in
    // "phrase", which btnAddClick loads into the memo.
    const QString caption = EllipsizeText(content, 8);
    auto* panel = new QWidget(pnlfast2);
    panel->setObjectName(kPanelPrefix + contentNo);
    panel->setProperty("tag", kPhraseTag);
    panel->setFixedSize(phraseWidth(caption), pan_Add->height());
    panel->installEventFilter(this);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* button = new QPushButton(caption, panel);
    button->setObjectName(kButtonPrefix + contentNo);
    button->setProperty("tag", kPhraseTag);
    button->setToolTip(PlainTextToolTip(content));
    button->setProperty("phrase", content);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedHeight(btnAdd->height());
    // Horizontally ignored, so the panel's fixed width decides and a long caption cannot widen it.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QPalette bp = button->palette();
    bp.setColor(QPalette::ButtonText, fromWinColor(0x333333));
    button->setPalette(bp);
    row->addWidget(button, 1);
    auto* close = new QToolButton(panel);
    close->setObjectName(kClosePrefix + contentNo);
    close->setProperty("tag", kPhraseTag);
    close->setToolTip(QStringLiteral("删除"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setFixedSize(scaled(18), btnAdd->height());
    setButtonPicture(close, ButtonPicture::Close);
    // Hidden until the pointer enters the panel; ShowPhraseDeleteButton shows it.
    close->hide();
    row->addWidget(close);
    flowFast->addWidget(panel);
    connect(button, &QPushButton::clicked, this, [this, button] { btnAddClick(button); });
    // contentNo is captured by value, so the slot still names this phrase after the loop variables
    // are gone.
    connect(close, &QToolButton::clicked, this, [this, contentNo] { DeletePhrase(contentNo); });
    panel->show();
    RelayoutPhrases();
}

void Tfrmfast::RelayoutPhrases()
{
    // Asks the flow layout where its last row ends at the viewport's width, in a rect tall enough
    // for any count. With no phrases the panel keeps 90 pixels; otherwise it needs that bottom
    // plus 3, which gives the scroll area its range.
    const int width = qMax(1, scrollFast->viewport()->width());
    const int last = flowFast->lastBottom(QRect(0, 0, width, 1 << 20));
    pnlfast2->setMinimumHeight(phraseCount() == 0 ? 90 : last + 3);
    flowFast->invalidate();
}

void Tfrmfast::btnAddClick(QPushButton* button)
{
    if (!button)
        return;
    // The add button first saves the memo (update or add), then clears it for a new phrase; at
    // kMaxPhrases it only shows the toast.
    if (button->property("tag").toInt() == kAddTag) {
        if (phraseCount() < kMaxPhrases) {
            SaveMemoPhrase();
            memo_Fast->clear();
            memo_Fast->setFocus();
            sSelContentNo.clear();
        } else {
            ShowShortMessage(kLimitToast, 1500);
        }
        return;
    }
    // A phrase button saves the current edit first, then loads that phrase and keeps its number
    // from the button name: "btn_C12" gives "C12".
    SaveMemoPhrase();
    memo_Fast->setPlainText(button->property("phrase").toString());
    memo_Fast->setFocus();
    memo_Fast->moveCursor(QTextCursor::End);
    sSelContentNo = button->objectName().mid(kButtonPrefix.size());
}

// No limit check here: SaveMemoPhrase refuses an add itself at kMaxPhrases.
void Tfrmfast::memoEnter()
{
    SaveMemoPhrase();
    memo_Fast->clear();
    memo_Fast->setFocus();
    sSelContentNo.clear();
}

bool Tfrmfast::SaveMemoPhrase()
{
    // Empty memo or no data module: nothing saved. A selected phrase is updated; otherwise a new
    // one is added while below kMaxPhrases.
    if (memo_Fast->toPlainText().isEmpty() || !FlookupDM)
        return false;
    if (!sSelContentNo.isEmpty())
        return UpdatePhrase();
    if (phraseCount() >= kMaxPhrases) {
        ShowShortMessage(kLimitToast, 1500);
        return false;
    }
    return AddPhrase();
}

bool Tfrmfast::UpdatePhrase()
{
    MemTable& table = CurrentPhraseTable(session_.teamLibrary);
    const QString text = memo_Fast->toPlainText();
    {
        // Searches an unfiltered copy, so a row hidden by the table's filter is still found. A
        // missing row or unchanged text returns false without a request.
        MemTable probe(table);
        probe.SetFiltered(false);
        if (!probe.Locate(QStringLiteral("contentNo"), sSelContentNo)
            || probe.FieldByName(QStringLiteral("content")).AsString() == text)
            return false;
    }
    if (!updateChatContent(QString(), 0, sSelContentNo, EncodeBase64Text(text), QString(), QString(),
                           QStringLiteral("0"), kPhraseFolder, kPhraseFolder, kPhrasePlate, kPhrasePlate, QString(),
                           table, true))
        return false;
    // Only a reply row of this phrase changes the table; the button follows
    // the table.
    {
        MemTable probe(table);
        probe.SetFiltered(false);
        if (!probe.Locate(QStringLiteral("contentNo"), sSelContentNo)
            || probe.FieldByName(QStringLiteral("content")).AsString() != text)
            return true;
    }
    QPushButton* button = phraseButton(sSelContentNo);
    if (button) {
        const QString caption = EllipsizeText(text, 8);
        const int measured = QFontMetrics(btnAdd->font()).horizontalAdvance(caption);
        // Widths here are not scaled: measured 40 gives 66, measured 20 gives 56.
        button->parentWidget()->setFixedWidth(measured >= 30 ? measured + 26 : 56);
        button->setToolTip(PlainTextToolTip(text));
        button->setProperty("phrase", text);
        button->setText(caption);
        RelayoutPhrases();
    }
    return true;
}

bool Tfrmfast::AddPhrase()
{
    MemTable& table = CurrentPhraseTable(session_.teamLibrary);
    // A table without fields (not loaded) gets no add.
    if (table.FieldCount() == 0)
        return false;
    // The count before the request tells whether the server added rows; a button is made only when
    // the count grew, from the last row.
    const int before = table.TotalRowCount();
    if (!addChatContentFast(PhraseBody(EncodeBase64Text(memo_Fast->toPlainText())), table))
        return false;
    // The rows the server returned are the table's last ones.
    MemTable rows(table);
    rows.SetFiltered(false);
    rows.Last();
    if (rows.TotalRowCount() > before)
        AddPhraseButton(rows.FieldByName(QStringLiteral("contentNo")).AsString(),
                        rows.FieldByName(QStringLiteral("content")).AsString());
    // Deferred so the scroll bar's maximum already counts the new button when the view scrolls to
    // the end.
    QTimer::singleShot(0, this, [this] {
        scrollFast->verticalScrollBar()->setValue(scrollFast->verticalScrollBar()->maximum());
    });
    return true;
}

void Tfrmfast::DeletePhrase(const QString& contentNo)
{
    // The server comes first; on failure neither the table nor the buttons change.
    if (!delChatContent(contentNo))
        return;
    MemTable& table = CurrentPhraseTable(session_.teamLibrary);
    if (table.FieldCount() > 0) {
        const bool filtered = table.Filtered();
        // The filter is switched off so the row is found even when filtered out, then restored to
        // what it was.
        table.SetFiltered(false);
        if (table.Locate(QStringLiteral("contentNo"), contentNo))
            table.Delete();
        table.SetFiltered(filtered);
    }
    if (QWidget* panel = pnlfast2->findChild<QWidget*>(kPanelPrefix + contentNo, Qt::FindDirectChildrenOnly)) {
        if (hoveredPanel_ == panel)
            hoveredPanel_ = nullptr;
        // Freed later: the click that got here may come from its own button.
        panel->hide();
        panel->deleteLater();
        // Names are cleared at once so phraseCount, phraseButton and deleteButton no longer see
        // the panel while it awaits deletion.
        panel->setObjectName(QString());
        for (QWidget* child : panel->findChildren<QWidget*>())
            child->setObjectName(QString());
    }
    // Memo and selection are cleared even when another phrase was being edited.
    memo_Fast->clear();
    sSelContentNo.clear();
    RelayoutPhrases();
}

void Tfrmfast::memoChanged()
{
    // Set while the filtered text is written back, since setPlainText raises textChanged again.
    if (inChange_)
        return;
    const QString text = memo_Fast->toPlainText();
    // "ab c,1" becomes "abc1"; the counter shows the length after filtering and cutting.
    QString filtered = FilterPhraseChars(text);
    if (filtered.size() > kMaxPhraseChars)
        filtered.truncate(kMaxPhraseChars);
    if (filtered != text) {
        inChange_ = true;
        memo_Fast->setPlainText(filtered);
        inChange_ = false;
        memo_Fast->setFocus();
        memo_Fast->moveCursor(QTextCursor::End);
    }
    labTxtQty->setText(QStringLiteral("%1/100").arg(filtered.size()));
}

void Tfrmfast::ShowPhraseDeleteButton(QWidget* panel, bool over)
{
    // Keeps at most one delete button visible: entering a new panel first hides the previous
    // panel's button.
    if (over) {
        if (hoveredPanel_ && hoveredPanel_ != panel)
            ShowPhraseDeleteButton(hoveredPanel_, false);
        hoveredPanel_ = panel;
    } else if (panel == hoveredPanel_) {
        hoveredPanel_ = nullptr;
    }
    // A panel with a cleared name yields an empty key, so no delete button is found.
    const QString key = panel->objectName().mid(kPanelPrefix.size());
    if (QToolButton* close = deleteButton(key))
        close->setVisible(over);
}

bool Tfrmfast::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == memo_Fast && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            memoEnter();
            return true;
        }
    }
    // Width changes alter how many panels fit per row, so the height is worked out again.
    if (watched == scrollFast->viewport() && event->type() == QEvent::Resize)
        RelayoutPhrases();
    if (watched == scrollFast->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        QScrollBar* bar = scrollFast->verticalScrollBar();
        // Downward scrolling (negative y) adds kWheelStep, upward subtracts it; the event is
        // consumed so it does not scroll again.
        bar->setValue(bar->value() + (wheel->angleDelta().y() < 0 ? kWheelStep : -kWheelStep));
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only phrase panels get this filter installed on them, so Enter and Leave here come from
    // those panels.
    if (widget && widget->parentWidget() == pnlfast2 && widget != pan_Add) {
        if (event->type() == QEvent::Enter)
            ShowPhraseDeleteButton(widget, true);
        else if (event->type() == QEvent::Leave)
            ShowPhraseDeleteButton(widget, false);
    }
    return FramelessDialog::eventFilter(watched, event);
}

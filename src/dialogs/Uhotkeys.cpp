/*
 * Lets the user pick a content hotkey as an optional Ctrl modifier plus one or two keys, stored as
 * a six-character hex code. Each key box (TscGPEdit) keeps the virtual-key code of the key pressed
 * in its tooltip text and shows the key's name or character. The constructor splits an existing
 * code into the combo box and the boxes; btnOkClick checks the choice, writes NewHotkeys and looks
 * for the code in FlookupDM's hotkey table under its lock before accepting. btnClearClick empties
 * everything without closing.
 */
#include "dialogs/Uhotkeys.h"

#include "chatclient/HotkeyText.h"
#include "core/Gcommon.h"
#include "core/MessageSink.h"
#include "data/FlookupDM.h"
#include "data/UserHabits.h"
#include "platform/VirtualKeys.h"
#include "widgets/DialogKeys.h"
#include "widgets/WorkAreaFit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <mutex>

namespace {

// std::lround rounds half away from zero: 490 at scale 1.25 is 612.5, giving 613.
int Scaled(int px) { return int(std::lround(px * DpiScale)); }

} // namespace

// --- Key box ------------------------------------------------------------------------

TscGPEdit::TscGPEdit(QWidget* parent) : QLineEdit(parent)
{
    // Input-method composition is off so every press reaches keyPressEvent as a key.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

// The code lives in the tooltip text; an empty tooltip reads as 0, and storeCode writes nothing
// for 0 or below.
int TscGPEdit::code() const { return toolTip().toInt(); }

void TscGPEdit::storeCode(int code) { setToolTip(code > 0 ? QString::number(code) : QString()); }

void TscGPEdit::setCode(int code)
{
    storeCode(code);
    setText(HotkeyKeyName(code));
}

void TscGPEdit::keyPressEvent(QKeyEvent* event)
{
    // Esc and Enter belong to the dialog (cancel, confirm); neither is a key
    // a content hotkey can use, so the key shown stays.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    // With Shift held the box edits like a normal line edit: a printable character is dropped once
    // the box has two characters and nothing is selected, and any change is upper-cased with the
    // cursor kept and the code reset to 0, so shifted text carries no key code.
    if (event->modifiers().testFlag(Qt::ShiftModifier)) {
        const QString before = text();
        const QString typed = event->text();
        if (!typed.isEmpty() && typed.at(0).isPrint() && before.size() >= 2 && !hasSelectedText()) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
        if (text() != before) {
            // Typed text shows in upper case.
            const int cursor = cursorPosition();
            setText(text().toUpper());
            setCursorPosition(cursor);
            storeCode(0);
        }
        return;
    }
    // Without Shift each press replaces the box: it is emptied and the key's virtual-key code
    // stored; a code of 0 or 8 leaves the box empty with no code.
    event->accept();
    clear();
    const int vk = platform::VirtualKeyFromQtKey(event->key(), event->modifiers());
    if (vk == 8 || vk == 0) {
        storeCode(0);
        return;
    }
    storeCode(vk);
    // Codes 96..105 and 112..123 show the name HotkeyKeyName gives; other keys show their own
    // printable, non-space character upper-cased, or nothing, while the code is still kept.
    if ((vk >= 96 && vk <= 105) || (vk >= 112 && vk <= 123)) {
        setText(HotkeyKeyName(vk));
        return;
    }
    // The key's own character, as typed.
    const QString typed = event->text();
    if (typed.size() == 1 && typed.at(0).isPrint() && !typed.at(0).isSpace())
        insert(typed.toUpper());
}

// --- Dialog ---------------------------------------------------------------------------

TFrmhotkeys::TFrmhotkeys(QWidget* owner, const QString& hotkeys)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), Fhotkeys(hotkeys)
{
    HotkeyDialogOpen.store(1);
    setObjectName(QStringLiteral("Frmhotkeys"));
    setWindowTitle(QStringLiteral("Velquora－快捷键设置"));
    setFixedSize(Scaled(490), Scaled(210));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, Scaled(16), Scaled(12));
    root->setSpacing(Scaled(10));

    pnlTitle = new QWidget(this);
    pnlTitle->setObjectName(QStringLiteral("pnlTitle"));
    pnlTitle->setFixedHeight(Scaled(36));
    pnlTitle->setAttribute(Qt::WA_StyledBackground, true);
    pnlTitle->setStyleSheet(QStringLiteral("QWidget#pnlTitle { background: #F5F5F5; }"));
    auto* titleRow = new QHBoxLayout(pnlTitle);
    titleRow->setContentsMargins(Scaled(12), 0, Scaled(6), 0);
    lblTitle = new QLabel(windowTitle(), pnlTitle);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    btnClose = new QToolButton(pnlTitle);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setIcon(QIcon::fromTheme(QStringLiteral("window-close")));
    btnClose->setText(QStringLiteral("✕"));
    btnClose->setAutoRaise(true);
    btnClose->setFocusPolicy(Qt::NoFocus);
    titleRow->addWidget(lblTitle, 1);
    titleRow->addWidget(btnClose);
    root->addWidget(pnlTitle);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(Scaled(20), 0, 0, 0);
    body->setSpacing(Scaled(10));
    lblHint = new QLabel(QStringLiteral("温馨提示：请勿使用系统常用快捷键，如Ctrl+C,Ctrl+V等，以免冲突\r\n热键在吸附聊天窗体时才会触发"), this);
    lblHint->setObjectName(QStringLiteral("lblHint"));
    lblHint->setTextFormat(Qt::PlainText);
    lblHint->setStyleSheet(QStringLiteral("color: #808080;"));
    body->addWidget(lblHint);

    auto* keys = new QHBoxLayout;
    keys->setSpacing(Scaled(8));
    edthot0 = new QComboBox(this);
    edthot0->setObjectName(QStringLiteral("edthot0"));
    // The item data is the modifier as decimal text: btnOkClick turns "17" into 17 and writes it
    // as hex "11"; "00" gives 0.
    edthot0->addItem(QStringLiteral("功能键无"), QStringLiteral("00"));
    edthot0->addItem(QStringLiteral("Ctrl"), QStringLiteral("17"));
    edthot0->setCurrentIndex(0);
    edthot1 = new TscGPEdit(this);
    edthot1->setObjectName(QStringLiteral("edthot1"));
    edthot1->setPlaceholderText(QStringLiteral("按键1（必选）"));
    edthot2 = new TscGPEdit(this);
    edthot2->setObjectName(QStringLiteral("edthot2"));
    edthot2->setPlaceholderText(QStringLiteral("按键2（可选）"));
    btnClear = new QPushButton(QStringLiteral("清除"), this);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    btnClear->setToolTip(QStringLiteral("清除热键"));
    btnClear->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear")));
    btnClear->setAutoDefault(false);
    keys->addWidget(edthot0, 3);
    keys->addWidget(new QLabel(QStringLiteral("+"), this));
    keys->addWidget(edthot1, 3);
    keys->addWidget(new QLabel(QStringLiteral("+"), this));
    keys->addWidget(edthot2, 3);
    keys->addWidget(btnClear, 2);
    body->addLayout(keys);
    body->addStretch(1);
    root->addLayout(body, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOk = new QPushButton(QStringLiteral("确定"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setIcon(QIcon::fromTheme(QStringLiteral("dialog-ok")));
    btnOk->setAutoDefault(false);
    // Enter confirms, in the key boxes too.
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setIcon(QIcon::fromTheme(QStringLiteral("dialog-cancel")));
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);

    connect(btnClose, &QToolButton::clicked, this, &QDialog::reject);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnClear, &QPushButton::clicked, this, &TFrmhotkeys::btnClearClick);
    connect(btnOk, &QPushButton::clicked, this, &TFrmhotkeys::btnOkClick);

    // A stored code is three hex pairs: modifier, key 1, key 2. "117000" selects Ctrl (0x11 is
    // 17), sets key 1 to 112 and leaves key 2 empty; any other length leaves the boxes empty and
    // no modifier chosen.
    if (Fhotkeys.size() == 6) {
        const int modifier = Fhotkeys.mid(0, 2).toInt(nullptr, 16);
        edthot0->setCurrentIndex(modifier == 17 ? 1 : 0);
        edthot1->setCode(Fhotkeys.mid(2, 2).toInt(nullptr, 16));
        edthot2->setCode(Fhotkeys.mid(4, 2).toInt(nullptr, 16));
    }

    // Centred on the owner.
    if (owner) {
        const QRect o = owner->frameGeometry();
        move(o.center() - QPoint(width() / 2, height() / 2));
    }
    KeepInWorkArea(*this);
    edthot1->setFocus();
}

void TFrmhotkeys::mousePressEvent(QMouseEvent* event)
{
    // The title panel is a direct child, so its geometry and the event position share the dialog's
    // coordinates; a left press there hands the drag to the window system.
    if (event->button() == Qt::LeftButton && pnlTitle->geometry().contains(event->position().toPoint()) && windowHandle())
        windowHandle()->startSystemMove();
    QDialog::mousePressEvent(event);
}

void TFrmhotkeys::keyPressEvent(QKeyEvent* event)
{
    // Keys the helper does not take go to QDialog, where Esc rejects and Enter clicks the default
    // button btnOk; the key boxes ignore both so they arrive here.
    if (!ClickFocusedButtonOnEnter(*this, event))
        QDialog::keyPressEvent(event);
}

void TFrmhotkeys::btnClearClick()
{
    edthot0->setCurrentIndex(0);
    edthot1->setCode(0);
    edthot2->setCode(0);
    // NewHotkeys is emptied but the dialog stays open; the cleared choice is only kept through OK.
    NewHotkeys.clear();
}

void TFrmhotkeys::btnOkClick()
{
    // Nothing chosen: no modifier and no key kept (a key without a name,
    // such as Home, is kept and then refused below as an empty box).
    if (edthot0->currentIndex() == 0 && edthot1->code() == 0 && edthot2->code() == 0) {
        NewHotkeys.clear();
        accept();
        return;
    }
    const bool key1Empty = edthot1->isEmptyKey();
    const bool key2Empty = edthot2->isEmptyKey();
    if (key1Empty) {
        ShowMsg(QStringLiteral("热键1为必填项"), 2);
        return;
    }
    // The boxes are compared by their shown text, not by their codes.
    if (!key2Empty && edthot2->text() == edthot1->text()) {
        ShowMsg(QStringLiteral("按键1和按钮2不能相同"), 2);
        return;
    }
    const int key1 = edthot1->code();
    // Without Ctrl a single key must have a code in 112..123, the range the message names as F1 to
    // F12.
    if (edthot0->currentIndex() == 0 && key2Empty && !(key1 >= 112 && key1 <= 123)) {
        ShowMsg(QStringLiteral("仅设置一个快捷键，必须使用F1到F12"), 2);
        return;
    }
    const int modifier = edthot0->currentData().toString().toInt();
    // Each part becomes two upper-case hex digits: Ctrl (17) with key 112 and no key 2 gives
    // "117000".
    const QString code = QString::asprintf("%.2X%.2X%.2X", modifier, key1, key2Empty ? 0 : edthot2->code());
    NewHotkeys = code;
    if (code == QLatin1String("115700")) {
        ShowMsg(QStringLiteral("Ctrl+W被禁止使用"), 2);
        return;
    }
    if (code == QLatin1String("114E00")) {
        ShowMsg(QStringLiteral("Ctrl+N被禁止使用"), 2);
        return;
    }
    // The table is searched only for a code that differs from the one the dialog opened with, so
    // keeping one's own hotkey is not refused; the scan holds HotkeyContentLock throughout,
    // compares case-insensitively over visible rows, and is skipped when the hotKeys column is
    // missing.
    if (code != QLatin1String("000000") && code.compare(Fhotkeys, Qt::CaseInsensitive) != 0 && FlookupDM) {
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(FlookupDM->HotkeyContentLock);
            const MemTable& table = FlookupDM->HotkeyContentData;
            const int col = table.FieldIndex(QStringLiteral("hotKeys"));
            for (int i = 0; col >= 0 && i < table.RecordCount() && !taken; ++i)
                taken = table.VisibleRow(i).text(col).compare(code, Qt::CaseInsensitive) == 0;
        }
        if (taken) {
            ShowMsg(QStringLiteral("此热键已存在，请重新设置"), 2);
            return;
        }
    }
    // A nonzero HotkeyMode accepts at once; otherwise the user is asked, and only when
    // ShowMsgDialog returns true is showUseinfoFrm(4) called, if set, and the dialog accepted;
    // otherwise it stays open.
    if (HotkeyMode.load() != 0) {
        accept();
        return;
    }
    if (ShowMsgDialog(QStringLiteral("Velquora "), QStringLiteral("自定义热键功能需要开启才能使用，是否现在配置"), 3,
                      QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("0,1"))) {
        if (showUseinfoFrm)
            showUseinfoFrm(4);
        accept();
    }
}

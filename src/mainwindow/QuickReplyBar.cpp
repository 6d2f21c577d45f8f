/*
 * The quick-reply bar keeps its phrase buttons in a flow layout on pnlfast2_, behind the add
 * button. Phrase buttons carry Tag 0 and the add button Tag 999, which is how quickReplyButtons
 * tells them apart. showfastbtn2 either appends one button or deletes every phrase button and
 * remakes them from the current library's phrase table. It then calls LayoutQuickReplyBar, which
 * sizes the bar and panel from the flow's arranged places, and emits laidOut. Sending, editing and
 * the delete menu are left to the hooks.
 */
#include "mainwindow/QuickReplyBar.h"

#include "chatclient/ChatTarget.h"
#include "core/Gcommon.h"
#include "core/RichText.h"
#include "core/Session.h"
#include "data/FlookupDM.h"
#include "mainwindow/LibraryCommandGate.h"
#include "mainwindow/MainWindowLayout.h"
#include "mainwindow/MainWindowLayoutParts.h"
#include "net/GBusiness.h"
#include "net/ServerConfig.h"
#include "widgets/ButtonPictures.h"
#include "widgets/FlowLayout.h"

#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <utility>

QuickReplyBar::QuickReplyBar(const TSession& session, const TTargetHolder& target,
                             std::function<int()> replyFontSize, QWidget* parent)
    : QScrollArea(parent), session_(session), target_(target), replyFontSize_(std::move(replyFontSize))
{
    setObjectName(QStringLiteral("pnlfast_big2"));
    setFrameShape(QFrame::NoFrame);
    // The flow panel is sized by LayoutQuickReplyBar; the wheel scrolls it.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedHeight(40);
    pnlfast2_ = new QWidget;
    pnlfast2_->setObjectName(QStringLiteral("pnlfast2"));
    auto* fastFlow = new FlowLayout(pnlfast2_, kFastButtonGap, kFastButtonGap);
    fastFlow->setContentsMargins(4, 2, 0, 2);
    btnFastAdd_ = new QPushButton(QStringLiteral("新增"), pnlfast2_);
    btnFastAdd_->setObjectName(QStringLiteral("btnFastAdd"));
    // Tag 999 keeps the add button out of the phrase buttons, whatever its type.
    btnFastAdd_->setProperty("Tag", 999);
    btnFastAdd_->setFocusPolicy(Qt::NoFocus);
    btnFastAdd_->setFixedHeight(kFastButtonHeight);
    btnFastAdd_->setIcon(buttonIcon(ButtonPicture::Add));
    btnFastAdd_->setIconSize(QSize(12, 12));
    btnFastAdd_->setStyleSheet(fastButtonStyle());
    fastFlow->addWidget(btnFastAdd_);
    setWidget(pnlfast2_);
    btnClose_Fast_ = new QToolButton(this);
    btnClose_Fast_->setObjectName(QStringLiteral("btnClose_Fast"));
    btnClose_Fast_->setToolTip(QStringLiteral("关闭快捷回复"));
    setButtonPicture(btnClose_Fast_, ButtonPicture::Close, 12);
    btnClose_Fast_->setAutoRaise(true);
    btnClose_Fast_->setFocusPolicy(Qt::NoFocus);
    // The close button is a child of the scroll area, not of the flow. LayoutQuickReplyBar moves
    // it into the right-hand column.
    btnClose_Fast_->setGeometry(0, 0, 16, 16);
    connect(btnFastAdd_, &QPushButton::clicked, this, [this] { btnFastAddClick(); });
    connect(btnClose_Fast_, &QToolButton::clicked, this, [this] { btnClose_FastClick(); });
}

QList<QPushButton*> QuickReplyBar::quickReplyButtons() const
{
    QList<QPushButton*> buttons;
    QLayout* flow = pnlfast2_->layout();
    for (int i = 0; i < flow->count(); ++i) {
        auto* b = qobject_cast<QPushButton*>(flow->itemAt(i)->widget());
        // The close button never appears here, since it is outside the flow layout.
        if (b && b != btnFastAdd_ && b->property("Tag").toInt() == 0)
            buttons << b;
    }
    return buttons;
}

QPushButton* QuickReplyBar::addFastButton(const QString& contentNo, const QString& content)
{
    const QString caption = mainlayout::quickCaption(content);
    auto* b = new QPushButton(caption, pnlfast2_);
    // The key is kept in the object name; fastButtonContextMenu strips the "btn_" prefix to get it
    // back.
    b->setObjectName(QStringLiteral("btn_") + contentNo);
    b->setProperty("Tag", 0);
    // The hint shows the whole phrase as written; the click sends the phrase.
    b->setProperty("phrase", content);
    b->setToolTip(PlainTextToolTip(content));
    b->setFocusPolicy(Qt::NoFocus);
    b->setFont(btnFastAdd_->font());
    b->setStyleSheet(btnFastAdd_->styleSheet());
    // The width is fitted to the caption, and the height matches the add button.
    b->setFixedSize(mainlayout::quickButtonWidth(caption, QFontMetrics(b->font())), btnFastAdd_->height());
    b->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(b, &QPushButton::clicked, this, [this, b] { fastButtonClick(b); });
    connect(b, &QWidget::customContextMenuRequested, this,
            [this, b](const QPoint& pos) { fastButtonContextMenu(b, b->mapToGlobal(pos)); });
    pnlfast2_->layout()->addWidget(b);
    // Shown now, not when the layout gets round to it: the bar's height is
    // worked out from the buttons that show.
    b->show();
    return b;
}

void QuickReplyBar::showfastbtn2(const QString& contentNo, const QString& content)
{
    // Only both empty means a rebuild. One empty field still adds a button.
    const bool rebuild = contentNo.isEmpty() && content.isEmpty();
    if (!rebuild) {
        addFastButton(contentNo, content);
    } else {
        // Drawing stays off while the bar is rebuilt.
        setUpdatesEnabled(false);
        // The list is taken before the loop, so removing items doesn't shift the layout being
        // walked.
        for (QPushButton* b : quickReplyButtons()) {
            pnlfast2_->layout()->removeWidget(b);
            delete b;
        }
        QFont font = btnFastAdd_->font();
        font.setPointSize(replyFontSize_());
        btnFastAdd_->setFont(font);
        // The height is reset to 40 scaled and rounded, e.g. 60 at DpiScale 1.5, before the layout
        // recomputes it.
        setFixedHeight(int(40 * DpiScale + 0.5f));
        if (FlookupDM) {
            MemTable& phrases = session_.teamLibrary ? FlookupDM->cdsfast_Team : FlookupDM->cdsfast;
            if (phrases.RecordCount() > 0) {
                QList<QPair<QString, QString>> rows;
                // Rows are read in table order, so the buttons follow the table's order.
                for (phrases.First(); !phrases.Eof(); phrases.Next())
                    rows.append({phrases.FieldByName(QStringLiteral("contentNo")).AsString(),
                                 phrases.FieldByName(QStringLiteral("content")).AsString()});
                for (const auto& [no, text] : rows)
                    addFastButton(no, text);
            }
        }
        setUpdatesEnabled(true);
    }
    // Once any phrase button exists, the add button widens to its caption's advance plus 40.
    if (!quickReplyButtons().isEmpty())
        btnFastAdd_->setFixedWidth(QFontMetrics(btnFastAdd_->font()).horizontalAdvance(QStringLiteral("新增")) + 40);
    LayoutQuickReplyBar();
    Q_EMIT laidOut(rebuild);
}

void QuickReplyBar::LayoutQuickReplyBar()
{
    auto* flow = static_cast<FlowLayout*>(pnlfast2_->layout());
    // The bar spans the panel.
    const int barWidth = window()->width();
    // The close column is left free, and the width is clamped at 0 for a very narrow window.
    const int flowWidth = std::max(0, barWidth - mainlayout::kFastCloseColumn);
    const QRect area(0, 0, flowWidth, 0);
    const QList<QRect> places = flow->arrange(area);
    const bool hasButtons = !quickReplyButtons().isEmpty();
    const int lastTop = places.isEmpty() ? 0 : places.last().top();
    // QRect::bottom is inclusive, so a last row at top 0 with height 28 gives 27 + 1 = 28.
    const int lastBottom = places.isEmpty() ? 0 : places.last().bottom() + 1;
    const mainlayout::QuickBar bar = mainlayout::quickBar(hasButtons, lastTop, lastBottom, DpiScale);
    setFixedHeight(bar.barHeight);
    // The panel is at least the flow's own height for this width, so rows beyond the bar's height
    // can still be scrolled to.
    pnlfast2_->setFixedSize(flowWidth, std::max(bar.flowHeight, flow->heightForWidth(flowWidth)));
    flow->setGeometry(pnlfast2_->rect());
    // The add button: personal library, or the team library with the right.
    btnFastAdd_->setVisible(mayOffer(LibraryItem::FastAdd, session_));
    btnClose_Fast_->move(barWidth - mainlayout::kFastCloseColumn, 0);
    btnClose_Fast_->raise();
}

void QuickReplyBar::fitAddButton(const QFont& measure)
{
    btnFastAdd_->setFixedWidth(QFontMetrics(measure).horizontalAdvance(QStringLiteral("      新增")) + 10);
}

void QuickReplyBar::btnFastAddClick()
{
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kQuickPhraseAdded),
                      QStringLiteral("添加快捷回复"));
    Q_EMIT editorOpening();
    // The modal editor may let the bar be deleted while it is open. If so, no rebuild or signal
    // follows.
    QPointer<QuickReplyBar> alive(this);
    if (hooks.openQuickPhraseEditor)
        hooks.openQuickPhraseEditor(QStringLiteral("添加快捷话术"));
    if (!alive)
        return;
    showfastbtn2(QString(), QString());
    Q_EMIT editorClosed();
}

void QuickReplyBar::fastButtonClick(QPushButton* button)
{
    if (!button)
        return;
    const QString phrase = button->property("phrase").toString();
    // Empty and "+" phrases are ignored. A handle of 0 means no chat window is attached, and then
    // nothing is logged either.
    if (phrase.isEmpty() || phrase == QLatin1String("+"))
        return;
    if (target_.snapshot().hwnd == 0)
        return;
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kQuickPhraseSent),
                      QStringLiteral("快捷回复发送"));
    if (hooks.send_fast)
        hooks.send_fast(phrase);
}

void QuickReplyBar::fastButtonContextMenu(QPushButton* button, const QPoint& globalPos)
{
    // The add button has no delete menu.
    if (!button || button == btnFastAdd_)
        return;
    QString no = button->objectName();
    if (no.startsWith(QLatin1String("btn_")))
        no = no.mid(4);
    if (hooks.popupQuickPhraseMenu)
        hooks.popupQuickPhraseMenu(no, globalPos);
}

void QuickReplyBar::btnClose_FastClick()
{
    // Hidden and signalled first, so the panel lays out the bottom bar before the habit is saved.
    hide();
    Q_EMIT closedByUser();
    // Last: the panel keeps running while the server answers.
    SavePcUserHabit(QStringLiteral("Show_Fast"), QStringLiteral("0"), true);
}

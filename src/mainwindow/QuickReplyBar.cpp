// The quick-reply bar of the main window: one button per quick phrase of
// the current library, the add button that survives every rebuild, and the
// bar's close button.

#include "mainwindow/Frmmaintamsel.h"

#include "data/FlookupDM.h"
#include "widgets/FlowLayout.h"
#include "net/GBusiness.h"
#include "core/Gcommon.h"
#include "core/RichText.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/MainWindowLayout.h"
#include "mainwindow/MainWindowLayoutParts.h"
#include "net/ServerConfig.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

QList<QPushButton*> TFrmmaintamsel::quickReplyButtons() const
{
    QList<QPushButton*> buttons;
    QLayout* flow = pnlfast2->layout();
    for (int i = 0; i < flow->count(); ++i) {
        auto* b = qobject_cast<QPushButton*>(flow->itemAt(i)->widget());
        if (b && b != btnFastAdd && b->property("Tag").toInt() == 0)
            buttons << b;
    }
    return buttons;
}

QPushButton* TFrmmaintamsel::addFastButton(const QString& contentNo, const QString& content)
{
    const QString caption = mainlayout::quickCaption(content);
    auto* b = new QPushButton(caption, pnlfast2);
    b->setObjectName(QStringLiteral("btn_") + contentNo);
    b->setProperty("Tag", 0);
    // The hint shows the whole phrase as written; the click sends the phrase.
    b->setProperty("phrase", content);
    b->setToolTip(PlainTextToolTip(content));
    b->setFocusPolicy(Qt::NoFocus);
    b->setFont(btnFastAdd->font());
    b->setStyleSheet(btnFastAdd->styleSheet());
    b->setFixedSize(mainlayout::quickButtonWidth(caption, QFontMetrics(b->font())), btnFastAdd->height());
    b->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(b, &QPushButton::clicked, this, [this, b] { fastButtonClick(b); });
    connect(b, &QWidget::customContextMenuRequested, this,
            [this, b](const QPoint& pos) { fastButtonContextMenu(b, b->mapToGlobal(pos)); });
    pnlfast2->layout()->addWidget(b);
    // Shown now, not when the layout gets round to it: the bar's height is
    // worked out from the buttons that show.
    b->show();
    return b;
}

void TFrmmaintamsel::showfastbtn2(const QString& contentNo, const QString& content)
{
    if (!contentNo.isEmpty() || !content.isEmpty()) {
        addFastButton(contentNo, content);
    } else {
        // Drawing stays off while the bar is rebuilt.
        setUpdatesEnabled(false);
        for (QPushButton* b : quickReplyButtons()) {
            pnlfast2->layout()->removeWidget(b);
            delete b;
        }
        QFont font = btnFastAdd->font();
        font.setPointSize(ContentFontSize);
        btnFastAdd->setFont(font);
        QFont measure = labGetTextWidth->font();
        measure.setPointSize(ContentFontSize);
        labGetTextWidth->setFont(measure);
        pnlfast_big2->setFixedHeight(int(40 * DpiScale + 0.5f));
        if (FlookupDM) {
            MemTable& phrases = session_.teamLibrary ? FlookupDM->cdsfast_Team : FlookupDM->cdsfast;
            if (phrases.RecordCount() > 0) {
                QList<QPair<QString, QString>> rows;
                for (phrases.First(); !phrases.Eof(); phrases.Next())
                    rows.append({phrases.FieldByName(QStringLiteral("contentNo")).AsString(),
                                 phrases.FieldByName(QStringLiteral("content")).AsString()});
                for (const auto& [no, text] : rows)
                    addFastButton(no, text);
            }
        }
        setUpdatesEnabled(true);
    }
    if (!quickReplyButtons().isEmpty())
        btnFastAdd->setFixedWidth(QFontMetrics(btnFastAdd->font()).horizontalAdvance(QStringLiteral("新增")) + 40);
    LayoutQuickReplyBar();
    GridPanel2Resize();
    LayoutBottomBar();
}

void TFrmmaintamsel::btnFastAddClick()
{
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kQuickPhraseAdded), QStringLiteral("添加快捷回复"));
    docking_->timerxifu->stop();
    QPointer<TFrmmaintamsel> alive(this);
    if (hooks.openQuickPhraseEditor)
        hooks.openQuickPhraseEditor(QStringLiteral("添加快捷话术"));
    if (!alive)
        return;
    showfastbtn2(QString(), QString());
    docking_->timerxifu->start();
}

void TFrmmaintamsel::fastButtonClick(QPushButton* button)
{
    if (!button)
        return;
    const QString phrase = button->property("phrase").toString();
    if (phrase.isEmpty() || phrase == QLatin1String("+"))
        return;
    if (selection_.CurTarget.snapshot().hwnd == 0)
        return;
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kQuickPhraseSent), QStringLiteral("快捷回复发送"));
    if (hooks.send_fast)
        hooks.send_fast(phrase);
}

void TFrmmaintamsel::fastButtonContextMenu(QPushButton* button, const QPoint& globalPos)
{
    if (!button || button == btnFastAdd)
        return;
    QString no = button->objectName();
    if (no.startsWith(QLatin1String("btn_")))
        no = no.mid(4);
    if (hooks.popupQuickPhraseMenu)
        hooks.popupQuickPhraseMenu(no, globalPos);
}

void TFrmmaintamsel::btnClose_FastClick()
{
    pnlfast_big2->hide();
    LayoutBottomBar();
    // Last: the panel keeps running while the server answers.
    SavePcUserHabit(QStringLiteral("Show_Fast"), QStringLiteral("0"), true);
}

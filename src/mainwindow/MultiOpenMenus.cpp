/*
 * Pops up a menu for one client kind that deletes itself on close: a show-all item, a separator,
 * then twenty items opening 1 to 20 instances. Each of those items defers its work through a
 * queued call on the application object.
 */
#include "mainwindow/MultiOpenMenus.h"

#include "chatclient/ClientInstances.h"
#include "core/Gcommon.h"
#include "core/MessageSink.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>

namespace {

// "打开N个微信".
void openWeChatInstances(int n)
{
    // Without the executable, nothing is counted or opened; only the message shows.
    if (!QFileInfo(WeChatExePath).isFile()) {
        ShowMsg(QStringLiteral("请您安装微信后再使用Velquora打开微信"), 2);
        return;
    }
    const int count = CountInstances(WeChatExePath, kKindWeChat);
    // Opening is asked only when fewer than n run. With 3 running and n = 2, only the message
    // naming 3 shows.
    if (count < n)
        OpenMoreInstances(n, WeChatExePath, kKindWeChat);
    else
        ShowMsg(QStringLiteral("已打开%1个微信").arg(count), 2);
}

// "显示所有企业微信".
void showAllWeCom()
{
    if (QFileInfo(WXWorkExePath).isFile())
        ShowAllInstances(WXWorkExePath, kKindWeCom);
}

} // namespace

void PopupMultiOpenMenu(QWidget* parent, int kind, const QPoint& globalPos)
{
    QPointer<QMenu> menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool weChat = kind == kKindWeChat;
    if (weChat)
        QObject::connect(menu->addAction(QStringLiteral("显示所有微信")), &QAction::triggered, menu, [] { NshowwxClick(); });
    else
        QObject::connect(menu->addAction(QStringLiteral("显示所有企业微信")), &QAction::triggered, menu, [] { showAllWeCom(); });
    menu->addSeparator();
    for (int n = 1; n <= 20; ++n) {
        const QString caption = weChat ? QStringLiteral("打开%1个微信").arg(n) : QStringLiteral("打开%1个企业微信").arg(n);
        QAction* item = menu->addAction(caption);
        // The command runs after the menu has closed.
        QObject::connect(item, &QAction::triggered, menu, [weChat, n] {
            // Queued on qApp rather than the menu, because the menu deletes itself on close and
            // would take a call queued on it along.
            QMetaObject::invokeMethod(
                qApp, [weChat, n] { weChat ? openWeChatInstances(n) : MenuItem3Click(n); }, Qt::QueuedConnection);
        });
    }
    menu->popup(globalPos);
}

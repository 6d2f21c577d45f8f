/*
 * Turns a refusal by the single-instance guard into words. StartRefusedText picks a short message
 * by the refusal's kind. ReportStartRefused writes the guard's detailed problem to the log and to
 * standard error, then shows that message in a blocking dialog.
 */
#include "mainwindow/StartRefused.h"

#include "core/Logger.h"
#include "core/MessageSink.h"

#include <cstdio>

namespace {

// The message dialog's warning icon.
constexpr int kWarningIcon = 2;

} // namespace

QString StartRefusedText(const platform::GuardRefusal& refusal)
{
    using Kind = platform::GuardRefusal::Kind;
    const QString path = refusal.path;
    // Each known kind puts the refusal's path into its text through %1. Kind::None, and any kind
    // not listed, falls through to the general message below, which points to the log.
    switch (refusal.kind) {
    case Kind::RuntimeFolder:
        return QStringLiteral("Velquora 无法启动：运行文件夹 %1 不能使用，它须是当前用户的文件夹且权限为 0700。"
                              "请改正它的所有者和权限，或不设 XDG_RUNTIME_DIR，然后再启动。")
            .arg(path);
    case Kind::FolderNotMade:
        return QStringLiteral("Velquora 无法启动：不能创建文件夹 %1。请检查临时文件夹是否可写，然后再启动。").arg(path);
    case Kind::FolderNotOwn:
        return QStringLiteral("Velquora 无法启动：文件夹 %1 不是当前用户专用的文件夹（须为本人所有、权限 0700、"
                              "不是链接）。请删除它，然后再启动。")
            .arg(path);
    case Kind::LockFile:
        return QStringLiteral("Velquora 无法启动：不能打开文件 %1。请删除它，然后再启动。").arg(path);
    case Kind::None:
        break;
    }
    return QStringLiteral("Velquora 无法启动，原因已写入日志。");
}

void ReportStartRefused(const platform::InstanceGuard& guard)
{
    // The detail goes to the log and to stderr in English; the dialog gets only the short message.
    const QString why = QStringLiteral("Velquora cannot start: %1").arg(guard.problem());
    WriteLog(why);
    std::fprintf(stderr, "%s\n", qPrintable(why));
    // Started from the desktop's menu nobody reads standard error.
    ShowMsgSync(StartRefusedText(guard.refusal()), kWarningIcon);
}

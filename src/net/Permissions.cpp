#include "net/Permissions.h"

#include "core/Gcommon.h"

bool HasPermission(const QString& path)
{
    return CurrentUser.allPermissions.contains(path, Qt::CaseInsensitive);
}

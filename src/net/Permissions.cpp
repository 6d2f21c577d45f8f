#include "net/GCommunication.h"
#include "net/Permissions.h"

#include "core/Gcommon.h"

bool HasPermission(const QString& path)
{
    return ApiSession().user.allPermissions.contains(path, Qt::CaseInsensitive);
}

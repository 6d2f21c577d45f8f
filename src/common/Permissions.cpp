/*
 * Looks a permission path up in the signed-in user's list; the comparison ignores case.
 */
#include "Permissions.h"

#include "Gcommon.h"

bool HasPermission(const QString& path)
{
    return CurrentUser.allPermissions.contains(path, Qt::CaseInsensitive);
}

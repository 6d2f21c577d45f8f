/*
 * Looks up a path in a user's permission list, ignoring letter case.
 */
#include "net/Permissions.h"

bool HasPermission(const Tusrinfo& user, const QString& path)
{
    return user.allPermissions.contains(path, Qt::CaseInsensitive);
}

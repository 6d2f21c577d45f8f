#pragma once

// The signed-in user's rights in the team library.

#include <QString>

// Whether `path` is one of the signed-in user's allPermissions, letter case ignored.
// Callers pass upper-case paths such as "/ENTERPRISE/CHAT/DRAGMOVECONTENT".
bool HasPermission(const QString& path);

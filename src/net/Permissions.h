#pragma once

// The signed-in user's rights in the team library.

#include "core/Session.h"

#include <QString>

// Whether `path` is one of `user`'s allPermissions, letter case ignored.
// Callers pass upper-case paths such as "/ENTERPRISE/CHAT/DRAGMOVECONTENT".
bool HasPermission(const Tusrinfo& user, const QString& path);

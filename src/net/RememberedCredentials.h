#pragma once

// The sign-in names and passwords the program remembers ("remember me" and
// "sign in automatically").
//
// Each is kept in a registry value under kRegKeyProgram of the current user
// ("RememberMe", "AutoLogin"): the Base64 (EncodeBase64Text) of one JSON
// object {"UserName":"...","Password":""}. The password itself is never
// written there; it lives in the platform's SecretStore under the key
// valueName + "/" + userName. A Password found in the registry value (left
// by an older version) is never returned, and the next read blanks it.

#include <QString>

// The user name and password of "RememberMe". Both outputs are cleared
// first. True when the value holds a user name entry (the name may be
// empty); the password is "" when the keyring holds none or does not answer.
bool ReadRememberMe(QString& userName, QString& password);

// The same for "AutoLogin", except that the outputs keep their earlier
// values when nothing is read (false).
bool ReadAutoLogin(QString& userName, QString& password);

// Remembers `userName` in the registry value `valueName` and `password` in
// the keyring. An empty password removes the user's secret instead (true);
// otherwise the result says whether the keyring kept the password (false:
// no keyring or refused, and the caller tells the user). A secret of
// another user remembered under the same value before is removed. An empty
// `userName` forgets the value (ForgetRememberedCredentials) and gives true.
bool WriteRememberedCredentials(const QString& valueName, const QString& userName, const QString& password);

// Removes the secret of the user remembered in `valueName` and empties the
// registry value.
void ForgetRememberedCredentials(const QString& valueName);

#pragma once

// The account routines of the API client: account-name check, sign-up, SMS
// codes, password reset and change, mobile binding and change, account-name
// change, unbinding of a WeChat or QQ account and cancellation.
//
// Each waits for its reply on the calling thread (main thread: in a local
// loop with user input held, so the calling dialog takes no second press
// meanwhile). Query values are percent-encoded; JSON bodies are written by
// JsonWriter, so a quote or backslash in a value stays inside its string.
// An empty reply (the request failed) gives false and leaves an out message
// as it was, except for the last three routines, which clear it first.

#include <QString>

namespace account {

// SMS purposes, sent as two digits.
inline constexpr char kSmsSignUp[] = "01";
inline constexpr char kSmsBindMobile[] = "02";
inline constexpr char kSmsForgotten[] = "03";
inline constexpr char kSmsCancel[] = "04";
inline constexpr char kSmsOldMobile[] = "05";

// The body of UnBindAccount for a bound account (`qq`: a QQ account, else
// WeChat): form text "oauthInfoId=<id>&source=QQ|50".
QString UnbindBody(const QString& oauthInfoId, bool qq);
// The bodies of ModifyMobile and CancelAccount: one JSON object of strings in
// this member order, written by the table writer (CR LF as "</br>").
QString ModifyMobileBody(const QString& oldMobile, const QString& oldCode, const QString& newMobile,
                         const QString& newCode);
QString CancelAccountBody(const QString& mobile, const QString& code, const QString& reason);

} // namespace account

// True when the server says the name is free (`data` true); false for a
// taken name and for a failed request.
bool CheckUserName(const QString& name);
bool UserRegister(const QString& name, const QString& mobile, const QString& smsCode, QString& message,
                  const QString& password);
bool ResetPassword(const QString& mobile, const QString& smsCode, const QString& newPassword, QString& message);
bool ChangePassword(const QString& newPassword, QString& message);
bool BindMobile(const QString& mobile, const QString& smsCode, QString& message);
bool UpdateUserName(const QString& name, QString& message);
// These two show the server's refusal themselves (box "提示").
bool SendValidateSms(const QString& mobile, const QString& smsType);
bool CheckSendSms(const QString& mobile, const QString& smsType, const QString& code);
// True when the request succeeded; `isFree` then says whether no account
// uses the number yet (unchanged on failure).
bool ValidateMobile(const QString& mobile, bool& isFree);
// Success only for `data` exactly "true". Safe on a worker thread.
bool CancelAccount(const QString& body, QString& message);
bool ModifyMobile(const QString& body, QString& message);
bool UnBindAccount(const QString& body, QString& message);

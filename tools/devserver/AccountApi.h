#pragma once

#include "DevServer.h"

#include <QString>

// Account routes of the local API server: sign-up, SMS codes, passwords,
// mobile and account name, unbinding and cancellation.
//
// Routes (installed by AccountStore::install; JSON envelopes, status 200):
//   POST /api/user/checkUserName?userName=N      data true when no user has N
//   GET  /api/user/validateMobile?mobile=M       data true when no user has M
//   GET  /api/sys/security/sendValidateSms?mobile=M&smsType=T
//        T one of 01..05; stores a new random 6-digit code for (M, T), good
//        for 10 minutes or until an operation takes it; data null.
//   POST /api/sys/security/checkSendSms?mobile=M&smsType=T&code=C
//        data true when C is the live code of (M, T) (the code stays).
//   POST /api/sys/security/register    {"userName","mobile","password","validateCode"}
//        code of type 01; name and password rules (below); name and mobile free.
//   POST /api/user/updatePassword      {"password","rePassword","forget",...}
//        forget "True": the user of "mobile", code of type 03; forget false:
//        the signed-in user. Both passwords equal, password rule.
//   POST /api/user/bindMobileV1        (signed in) {"mobile","validateCode"}, type 02, mobile free
//   POST /api/user/updateUserName?userName=N (signed in) name rule, N free;
//        changeAccountCount + 1. The user's tokens and stores follow the name.
// These four answer {"code","data":null,"message","success"}.
//   POST /api/sys/security/cancelAccount  (signed in) {"mobile","code","reason"}
//        the user's own mobile, code of type 04: the user is removed.
//   POST /api/sys/security/modifyMobile   (signed in)
//        {"oldMobile","oldCode","newMobile","newCode"}: oldMobile the user's,
//        oldCode of type 05 for it, newCode of type 02 for newMobile, which
//        must be free.
//   POST /api/sys/security/unBind         (signed in) form oauthInfoId=I&source=QQ|50
//        drops that entry of the user's userOauthInfos.
// These three answer {"errorCode","code","message","data":true|false,"success"}.
//   GET  /phone/sms   an HTML page listing the live SMS codes (the demo's
//        stand-in for a phone's inbox).
//
// Account names: 5 to 16 letters and digits, not digits only nor letters
// only. Passwords: 6 to 18 printable ASCII characters without blanks, not
// only digits, only letters or only other characters.
namespace devserver {

class AccountStore {
public:
    static void install(DevServer& server);

    // The live code of (mobile, smsType); "" when none.
    static QString smsCode(DevServer& server, const QString& mobile, const QString& smsType);

    static bool validUserName(const QString& name);
    static bool validPassword(const QString& password);
};

} // namespace devserver

#pragma once

#include "DevServer.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The address-splitting service, served on the address listener of the
// local API server (Options::addressListener), not under the API base.
//
//   POST /client/address/splitAddress?receiverInfo=<text, percent-encoded>
//        The text (query decoded) is recorded. The reply is the one set by
//        setSplitReply, else {"code":"200","data":[row],"msg":"success"}
//        with row {"province","phone","city","address","contact",
//        "district","mobile","fullAddress"} from a plain split: an 11-digit
//        mobile number starting with 1, the part with the place names cut
//        after the first 省, 市 and 区 or 县 (what follows is the address),
//        the remaining words as the contact.
namespace devserver {

class AddressStore {
public:
    // Registers the route and resets the settings of this server.
    static void install(DevServer& server);

    // The whole reply body (JSON reply, status 200); a null QByteArray goes
    // back to the plain split.
    static void setSplitReply(DevServer& server, const QByteArray& body);
    // The receiverInfo texts received, oldest first.
    static QList<QString> receivedTexts(DevServer& server);
    // The reply of the plain split for `text`.
    static QByteArray demoSplit(const QString& text);
};

} // namespace devserver

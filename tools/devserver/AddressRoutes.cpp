/*
 * Answers the split-address route with either a reply set by a caller or a rough split of the
 * text, and keeps the state of each server in g_states keyed by the DevServer pointer. install
 * puts a fresh AddressState in the map, and the route lambda holds that same shared_ptr, so
 * setSplitReply and receivedTexts reach it through stateOf. g_statesMutex guards only the map,
 * while each state's own mutex guards its reply and texts. Because install always replaces the
 * entry, a reply set before install is dropped.
 */
#include "AddressApi.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <memory>
#include <mutex>

namespace devserver {

namespace {

// Upper bound on the kept texts: when a 1001st text arrives, the oldest one is removed, so the
// list never grows past 1000.
const int kMaxRecorded = 1000;

struct AddressState {
    std::mutex mutex;
    QByteArray reply;
    QList<QString> texts;
};

std::mutex g_statesMutex;
QHash<const DevServer*, std::shared_ptr<AddressState>> g_states;

// operator[] inserts a null pointer for an unknown server, which is then filled, so a lookup
// before install still returns usable state. Returning the shared_ptr keeps the state alive after
// the map lock is released, even if install replaces the entry meanwhile.
std::shared_ptr<AddressState> stateOf(const DevServer& server)
{
    std::lock_guard lock(g_statesMutex);
    std::shared_ptr<AddressState>& state = g_states[&server];
    if (!state)
        state = std::make_shared<AddressState>();
    return state;
}

// The text up to and including the first of `marks`, cut from `rest`.
QString takeThrough(QString& rest, const QString& marks)
{
    // Example: rest "A省B市C区D路" with marks "省" returns "A省" and leaves "B市C区D路". When no mark
    // occurs, it returns an empty string and rest is unchanged.
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (marks.contains(rest.at(i))) {
            const QString part = rest.left(i + 1);
            rest.remove(0, i + 1);
            return part;
        }
    }
    return {};
}

} // namespace

QByteArray AddressStore::demoSplit(const QString& text)
{
    // The lookarounds demand exactly 11 digits, so a 12-digit run is not matched. Only the first
    // match is used.
    static const QRegularExpression mobilePattern(QStringLiteral("(?<![0-9])1[0-9]{10}(?![0-9])"));
    QString rest = text;
    QString mobile;
    const QRegularExpressionMatch m = mobilePattern.match(rest);
    if (m.hasMatch()) {
        mobile = m.captured();
        // The number is replaced by a space rather than removed, so the text on either side of it
        // stays as separate words.
        rest.replace(m.capturedStart(), m.capturedLength(), QLatin1Char(' '));
    }
    // The word with a place name is the address; the others name the contact.
    static const QRegularExpression blanks(QStringLiteral("[\\s,，;；:：]+"));
    // Words are split on whitespace and on ASCII or full-width commas, semicolons and colons.
    const QStringList words = rest.split(blanks, Qt::SkipEmptyParts);
    QString place;
    QStringList contact;
    for (const QString& w : words) {
        // Only the first word holding one of the four marker characters becomes the place. Any
        // later such words end up in the contact.
        if (place.isEmpty() && (w.contains(QChar(0x7701)) || w.contains(QChar(0x5E02)) || w.contains(QChar(0x533A))
                                || w.contains(QChar(0x53BF))))
            place = w;
        else
            contact << w;
    }
    // The three cuts are taken in turn from the front of the place. For example, "A省B市C区D路1号"
    // gives "A省", "B市", "C区" and the address "D路1号". When a mark is missing, that part stays empty
    // and the following cuts start from where the earlier one left off.
    QString address = place;
    const QString province = takeThrough(address, QStringLiteral("省"));
    const QString city = takeThrough(address, QStringLiteral("市"));
    const QString district = takeThrough(address, QStringLiteral("区县"));
    QJsonObject row;
    row.insert(QLatin1String("province"), province);
    row.insert(QLatin1String("phone"), QString());
    // phone is always empty; the matched number goes into mobile.
    row.insert(QLatin1String("city"), city);
    row.insert(QLatin1String("address"), address);
    row.insert(QLatin1String("contact"), contact.join(QLatin1Char(' ')));
    row.insert(QLatin1String("district"), district);
    row.insert(QLatin1String("mobile"), mobile);
    // Each cut was a prefix of the place, so this concatenation gives back the whole place word.
    row.insert(QLatin1String("fullAddress"), province + city + district + address);
    QJsonObject reply;
    reply.insert(QLatin1String("code"), QStringLiteral("200"));
    reply.insert(QLatin1String("data"), QJsonArray{row});
    reply.insert(QLatin1String("msg"), QStringLiteral("success"));
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

void AddressStore::install(DevServer& server)
{
    // Each install gets a new state, so texts and replies from an earlier install on the same
    // server are no longer seen.
    const auto state = std::make_shared<AddressState>();
    {
        std::lock_guard lock(g_statesMutex);
        g_states[&server] = state;
    }
    server.addAddressRoute(QStringLiteral("POST"), QStringLiteral("/client/address/splitAddress"),
                           [state](const RecordedRequest& r) {
                               const QString text = r.queryValue(QStringLiteral("receiverInfo"));
                               QByteArray reply;
                               {
                                   std::lock_guard lock(state->mutex);
                                   state->texts.append(text);
                                   while (state->texts.size() > kMaxRecorded)
                                       state->texts.removeFirst();
                                   // The reply is copied while the lock is held, and demoSplit
                                   // runs after the lock is released.
                                   reply = state->reply;
                               }
                               // The test is isNull, not isEmpty: an empty but non-null body set
                               // through setSplitReply is sent as an empty reply.
                               return JsonReply(reply.isNull() ? demoSplit(text) : reply);
                           });
}

void AddressStore::setSplitReply(DevServer& server, const QByteArray& body)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    state->reply = body;
}

QList<QString> AddressStore::receivedTexts(DevServer& server)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    return state->texts;
}

} // namespace devserver

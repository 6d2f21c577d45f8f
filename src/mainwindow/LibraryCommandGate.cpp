/*
 * Implements the lookups and decisions of the gate table. kRules holds one rule per LibraryItem at
 * the index of its enum value, which a compile-time check enforces, so GateRule can index the
 * table directly. mayOffer decides visibility from the rule's show kind and follows LikeItem links
 * to another item. mayRun checks the team-edit right and the permission path. The session
 * overloads build a context from the session's user and library, and requireRun adds the refusal
 * notice.
 */
#include "mainwindow/LibraryCommandGate.h"

#include "core/Gcommon.h"
#include "core/MessageSink.h"
#include "net/Permissions.h"

#include <array>

namespace {

using I = LibraryItem;
using S = GateShow;

// Paths shared by several items are named once here; a rule's position in the table, not these
// names, ties it to its item.
constexpr const char* kAddPlate = "/ENTERPRISE/CHAT/ADDPLATEINFO";
constexpr const char* kAddFolder = "/ENTERPRISE/CHAT/ADDFOLDERINFO";
constexpr const char* kAddContent = "/ENTERPRISE/CHAT/ADDCHATCONTENT";
constexpr const char* kDelContent = "/ENTERPRISE/CHAT/DELCHATCONTENT";
constexpr const char* kMoveContent = "/ENTERPRISE/CHAT/MOVECHATCONTENT";

// In the order of LibraryItem.
constexpr std::array<LibraryGateRule, static_cast<int>(I::Count_)> kRules{{
    {I::Ncreatepaltemain, "Ncreatepaltemain", kAddPlate, false, S::ByPath, I::Count_},
    {I::Nnewfoder, "Nnewfoder", kAddFolder, true, S::ByPath, I::Count_},
    {I::Nplate_edt, "Nplate_edt", "/ENTERPRISE/CHAT/UPDATEPLATEINFO", false, S::ByPath, I::Count_},
    {I::Nplate_del, "Nplate_del", "/ENTERPRISE/CHAT/DELPLATEINFO", false, S::ByPath, I::Count_},
    {I::Nmove1, "Nmove1", "/ENTERPRISE/CHAT/MOVEPLATEINFO", false, S::ByPath, I::Count_},
    {I::Nmove2, "Nmove2", "/ENTERPRISE/CHAT/MOVEPLATEINFO", false, S::ByPath, I::Count_},
    {I::N4, "N4", nullptr, false, S::Always, I::Count_},
    {I::N5, "N5", nullptr, true, S::EditOnly, I::Count_},
    {I::Naddcontent, "Naddcontent", kAddContent, false, S::ByPath, I::Count_},
    {I::Naddfolder, "Naddfolder", kAddFolder, true, S::ByPath, I::Count_},
    {I::Nforderedt, "Nforderedt", "/ENTERPRISE/CHAT/UPDATEFOLDERINFO", false, S::ByPath, I::Count_},
    {I::Ndelfoder, "Ndelfoder", "/ENTERPRISE/CHAT/DELFOLDERINFO", false, S::ByPath, I::Count_},
    {I::N17, "N17", "/ENTERPRISE/CHAT/MOVEFOLDERINFO", false, S::ByPath, I::Count_},
    {I::N19, "N19", "/ENTERPRISE/CHAT/MOVEFOLDERINFO", false, S::ByPath, I::Count_},
    {I::Nfolder_move1, "Nfolder_move1", "/ENTERPRISE/CHAT/TRANSFOLDERINFO", true, S::ByPath, I::Count_},
    {I::Nfolder_copy1, "Nfolder_copy1", "/ENTERPRISE/CHAT/COPYFOLDERINFO", false, S::ByPath, I::Count_},
    {I::NcontentBatch1, "NcontentBatch1", "/ENTERPRISE/CHAT/TRANSFOLDERINFO", false, S::LikeItem,
     I::Nfolder_move1},
    {I::N7, "N7", nullptr, false, S::Always, I::Count_},
    {I::N8, "N8", nullptr, false, S::Always, I::Count_},
    {I::N23, "N23", kAddContent, false, S::ByPath, I::Count_},
    {I::Ncontentedt, "Ncontentedt", "/ENTERPRISE/CHAT/UPDATECHATCONTENT", true, S::ByPath, I::Count_},
    {I::Ndel, "Ndel", kDelContent, true, S::ByPath, I::Count_},
    {I::N13, "N13", kMoveContent, false, S::ByPath, I::Count_},
    {I::N14, "N14", kMoveContent, false, S::ByPath, I::Count_},
    {I::N24, "N24", kMoveContent, false, S::ByPath, I::Count_},
    {I::N25, "N25", kMoveContent, false, S::ByPath, I::Count_},
    {I::N26, "N26", nullptr, false, S::Always, I::Count_},
    {I::Ncontent_move, "Ncontent_move", "/ENTERPRISE/CHAT/TRANSCHATCONTENT", true, S::ByPath, I::Count_},
    {I::Ncontent_copy, "Ncontent_copy", "/ENTERPRISE/CHAT/COPYCHATCONTENT", false, S::ByPath, I::Count_},
    {I::Nlocalcontent, "Nlocalcontent", nullptr, false, S::Searching, I::Count_},
    {I::NcontentBatch2, "NcontentBatch2", "/ENTERPRISE/CHAT/COPYCHATCONTENT", false, S::LikeItem,
     I::Ncontent_copy},
    {I::Ncreatefolder, "Ncreatefolder", kAddFolder, true, S::ByPath, I::Count_},
    {I::NCreatepalte, "NCreatepalte", kAddPlate, false, S::ByPath, I::Count_},
    {I::Ndelfast, "Ndelfast", kDelContent, false, S::ByPath, I::Count_},
    {I::FastAdd, "btnFastAdd", "/ENTERPRISE/CHAT/ADDCHATCONTENTFAST", false, S::ByPath, I::Count_},
    {I::MenuItem2, "MenuItem2", nullptr, true, S::EditOnly, I::Count_},
    {I::N22, "N22", nullptr, false, S::Always, I::Count_},
    {I::Nshowwxwork, "Nshowwxwork", nullptr, false, S::Always, I::Count_},
    {I::DragContent, "DragContent", "/ENTERPRISE/CHAT/DRAGMOVECONTENT", false, S::ByPath, I::Count_},
    {I::DropContent, "DropContent", nullptr, true, S::EditOnly, I::Count_},
    {I::DragPlate, "DragPlate", "/ENTERPRISE/CHAT/MOVEPLATEINFO", false, S::ByPath, I::Count_},
    {I::BatchDelete, "BatchDelete", kDelContent, true, S::ByPath, I::Count_},
    {I::BatchMove, "Ncontent_move_batch", "/ENTERPRISE/CHAT/TRANSCHATCONTENT", true, S::LikeItem, I::Ncontent_move},
}};

// Checks that each entry's item equals its index, for example entry 7 must be N5.
constexpr bool rulesInOrder()
{
    for (int i = 0; i < static_cast<int>(kRules.size()); ++i)
        if (static_cast<int>(kRules[i].item) != i)
            return false;
    return true;
}
// Adding, dropping or reordering a rule without the matching enum change stops the build, because
// GateRule indexes by enum value.
static_assert(rulesInOrder(), "the gate table follows LibraryItem");

bool holds(const LibraryGateRule& r, const LibraryGateContext& ctx)
{
    // A rule with no path, or a context with no permission callback, counts as not held.
    return r.path && ctx.hasPermission && ctx.hasPermission(QString::fromLatin1(r.path));
}

} // namespace

const LibraryGateRule& GateRule(LibraryItem item)
{
    const int i = static_cast<int>(item);
    // An out-of-range value, including Count_, falls back to the first rule instead of reading
    // past the array; mayOffer and mayRun reject Count_ before they get here.
    return kRules[(i >= 0 && i < static_cast<int>(kRules.size())) ? i : 0];
}

LibraryItem GateItemByName(const QString& name)
{
    // A linear search over object names. For example, "btnFastAdd" gives FastAdd and
    // "Ncontent_move_batch" gives BatchMove, while "Nshowwx" gives Count_ because no rule carries
    // that name.
    for (const LibraryGateRule& r : kRules)
        if (name == QLatin1String(r.name))
            return r.item;
    return I::Count_;
}

bool mayOffer(LibraryItem item, const LibraryGateContext& ctx)
{
    // Count_ marks an unknown name; updateTreeMenus never calls this for one, and a direct call
    // answers no.
    if (item == I::Count_)
        return false;
    const LibraryGateRule& r = GateRule(item);
    switch (r.show) {
    case S::Always:
        return true;
    case S::Searching:
        return ctx.searching;
    case S::LikeItem:
        // Recurses one level. For example, NcontentBatch1 is offered exactly when Nfolder_move1
        // is, and every linked rule is ByPath, so no cycle arises.
        return mayOffer(r.like, ctx);
    case S::EditOnly:
        // In the personal library every item is offered; in the team library only users with the
        // team-edit right see it.
        return !ctx.team || ctx.teamEdit;
    case S::ByPath:
        return !ctx.team || holds(r, ctx);
    }
    return false;
}

bool mayRun(LibraryItem item, const LibraryGateContext& ctx)
{
    if (item == I::Count_)
        return false;
    // In the personal library every known item runs without further checks.
    if (!ctx.team)
        return true;
    const LibraryGateRule& r = GateRule(item);
    // Running ignores the show kind. For example, NcontentBatch1 is checked on its own path and
    // never on the item it mirrors for visibility.
    if (r.needsTeamEdit && !ctx.teamEdit)
        return false;
    // Items without a path pass this step. For example, N5 has no path but needs team edit, so the
    // step above has already refused it for a user without that right.
    if (r.path && !holds(r, ctx))
        return false;
    return true;
}

LibraryGateContext CurrentGateContext(const TSession& session, bool searching)
{
    LibraryGateContext ctx;
    ctx.team = session.teamLibrary;
    ctx.teamEdit = session.user.bTeam_Edit;
    // Captures the session's user by reference, so the context must not outlive the session and
    // sees later changes to the user's permissions.
    ctx.hasPermission = [&user = session.user](const QString& path) { return HasPermission(user, path); };
    ctx.searching = searching;
    return ctx;
}

bool mayOffer(LibraryItem item, const TSession& session, bool searching)
{
    return mayOffer(item, CurrentGateContext(session, searching));
}

bool mayRun(LibraryItem item, const TSession& session)
{
    return mayRun(item, CurrentGateContext(session));
}

bool requireRun(LibraryItem item, const TSession& session)
{
    if (mayRun(item, session))
        return true;
    // The notice appears once per refused call, before any dialog, so callers simply return on
    // false.
    ShowMsg(QStringLiteral("没有操作[团队话术]权限！"), 2);
    return false;
}

#pragma once

// Who may see and run the library commands. One table decides it: in the
// personal library everything is offered and runs; in the team library an
// item is offered when its visibility rule holds, and runs only when the
// user holds its permission path and, where it says so, the team-edit
// right. Menus ask mayOffer when they are about to show; every command
// handler asks mayRun (through requireRun) before any dialog or request,
// so the toolbar, drags and menus left open agree with the menus.

#include "core/Session.h"

#include <QString>

#include <functional>

enum class LibraryItem {
    // Plate menu
    Ncreatepaltemain,
    Nnewfoder,
    Nplate_edt,
    Nplate_del,
    Nmove1,
    Nmove2,
    N4,
    N5,
    // Folder-row menu
    Naddcontent,
    Naddfolder,
    Nforderedt,
    Ndelfoder,
    N17,
    N19,
    Nfolder_move1,
    Nfolder_copy1,
    NcontentBatch1,
    // Reply-row menu
    N7,
    N8,
    N23,
    Ncontentedt,
    Ndel,
    N13,
    N14,
    N24,
    N25,
    N26,
    Ncontent_move,
    Ncontent_copy,
    Nlocalcontent,
    NcontentBatch2,
    // Empty-area menu
    Ncreatefolder,
    NCreatepalte,
    // Quick-phrase menu and bar
    Ndelfast,
    FastAdd,
    // Import/export menu
    MenuItem2,
    // Multi-open menus
    N22,
    Nshowwxwork,
    // Gestures and batch
    DragContent,
    DropContent,
    DragPlate,
    BatchDelete,
    BatchMove,
    Count_
};

// What decides an item beside the table: the library current, the user's
// team-edit right, the permission list, the search text.
struct LibraryGateContext {
    bool team = false;
    bool teamEdit = false;
    std::function<bool(const QString& path)> hasPermission;
    // The search box's trimmed text is not empty.
    bool searching = false;
};

enum class GateShow {
    Always,     // both libraries
    ByPath,     // team: when the permission path is held
    EditOnly,   // team: only with the team-edit right
    Searching,  // both libraries: only while a search text is given
    LikeItem,   // exactly when `like` is offered
};

struct LibraryGateRule {
    LibraryItem item;
    const char* name;       // the item's object name
    const char* path;       // team permission path, nullptr for none
    bool needsTeamEdit;     // the command refuses without bTeam_Edit
    GateShow show;
    LibraryItem like;       // for LikeItem
};

// The rule of an item.
const LibraryGateRule& GateRule(LibraryItem item);
// The item of an object name; Count_ when unknown.
LibraryItem GateItemByName(const QString& name);

// Pure decisions on a context (the tests' door).
bool mayOffer(LibraryItem item, const LibraryGateContext& ctx);
bool mayRun(LibraryItem item, const LibraryGateContext& ctx);

// The same on the session's user and library, and `searching`.
LibraryGateContext CurrentGateContext(const TSession& session, bool searching = false);
bool mayOffer(LibraryItem item, const TSession& session, bool searching = false);
bool mayRun(LibraryItem item, const TSession& session);
// mayRun, else the refusal notice "没有操作[团队话术]权限！" (icon 2).
bool requireRun(LibraryItem item, const TSession& session);

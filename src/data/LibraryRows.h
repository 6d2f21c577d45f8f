#pragma once

// Row layouts of the reply library tables, as field specifications
// (JsonTables.h). Every window and routine that builds or reads these
// tables uses them as given here.

#include "data/FlookupDM.h"

#include <string_view>

// Plates (tabs): cdsPlate, cdsPlate_Team. folderInfo keeps the server's
// nested folders as they came.
inline constexpr char TChatPlateRow[] = "plateNo;name;sort:I;folderInfo:T";

// Folders: cdsfolder, cdsFolder_Team. isExpanded and RecNo belong to the
// reply tree.
inline constexpr char TChatFolderRow[] =
    "folderNo;fPlateNo;folderName;fSort:I;fPlateName;chatContent:T;isExpanded:B;RecNo:I";

// Replies: cdsContent, cdsContent_Team and HotkeyContentData. content,
// contentHtml and contentPath are Base64 on the wire and plain in the
// tables; the pinyin fields are upper case; hotKeys is six hex digits,
// "000000" or "" for none.
inline constexpr char TChatContentRow[] =
    "labelName:S:50;color:S:2;contentNo:S:30;cSort:I;content:S:5000;contentHtml:S:5000;"
    "contentPath:S:5000;modifyDate:S:20;cFolderName:S:100;cPlateName:S:100;cPlateNo:S:30;"
    "cFolderNo:S:30;labelNamePinyin:S:400;contentPinyin:S:1600;labelNamePinyinHead:S:50;"
    "contentPinyinHead:S:400;hotKeys:S:6;RecNo:I";
static_assert(std::string_view(TChatContentRow) == std::string_view(kHotkeyContentSpec),
              "the hotkey table holds reply rows");

// Quick phrases: cdsfast, cdsfast_Team; content plain in the table.
inline constexpr char TFastReplyRow[] = "id:I;contentNo;content:S:5000";

// Attachments: cdsAttachment, cdsAttachment_Team; LocalPath is the cache
// file computed by SetAttachmentLocalPaths.
inline constexpr char TAttachmentRow[] = "attachmentId;type:S:5;name;originalName;pathUrl;LocalPath";

// Pictures and videos of loaded replies still to be downloaded into tmp:
// cdsDownloadImageList. iTeam is 1 for the team library, 0 for the
// personal one.
inline constexpr char TImageDownloadRow[] = "contentNo:S:30;sFileName;sUrl;iTeam:I";

// The one-row body of attachment/list.
inline constexpr char TAttachmentPageRequest[] = "pageNo:I;pageSize:I;type:S:5;enterprise:B";

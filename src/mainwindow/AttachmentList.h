#pragma once

// The rows the attachment panel lists for a search text and a type tab,
// and the counts its tabs show.

#include "mainwindow/LibraryRecords.h"
#include "data/MemTable.h"

#include <QString>

#include <vector>

struct AttachmentListing {
    // Rows of the type (all three listed types when `typeCode` is empty;
    // custom emoticons never) whose originalName holds the search text as
    // it is written, in table order.
    std::vector<TMlvr_mxrDataRec> rows;
    // Over the whole table, whatever the search: every row (custom
    // emoticons too), pictures, videos, documents.
    int all = 0;
    int pictures = 0;
    int videos = 0;
    int documents = 0;
};

// `table` holds TAttachmentRow rows; its position is moved, its filter
// left as it was.
AttachmentListing ListAttachments(MemTable& table, const QString& searchText, const QString& typeCode);

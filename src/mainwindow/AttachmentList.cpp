/*
 * Walks the attachment table once. It counts every row and each of the three listed types for the
 * tabs, whatever the filters, and collects into the listing the rows that pass the type and search
 * filters.
 */
#include "mainwindow/AttachmentList.h"

AttachmentListing ListAttachments(MemTable& table, const QString& searchText, const QString& typeCode)
{
    AttachmentListing out;
    const int cId = table.FieldIndex(QStringLiteral("attachmentId"));
    const int cType = table.FieldIndex(QStringLiteral("type"));
    const int cName = table.FieldIndex(QStringLiteral("originalName"));
    const int cLocal = table.FieldIndex(QStringLiteral("LocalPath"));
    // If any column is missing, the listing comes back empty with every count zero.
    if (cId < 0 || cType < 0 || cName < 0 || cLocal < 0)
        return out;
    for (table.First(); !table.Eof(); table.Next()) {
        const QString type = table.Field(cType).AsString();
        ++out.all;
        // Only types "01", "02" and "03" are listed or counted by kind; a row of any other type
        // counts only toward `all`.
        const bool listedType = type == QLatin1String("01") || type == QLatin1String("02") || type == QLatin1String("03");
        if (type == QLatin1String("01"))
            ++out.pictures;
        else if (type == QLatin1String("02"))
            ++out.videos;
        else if (type == QLatin1String("03"))
            ++out.documents;
        // An empty typeCode lists all three types; otherwise only rows of exactly that code are
        // listed.
        if (!listedType || (!typeCode.isEmpty() && type != typeCode))
            continue;
        const QString name = table.Field(cName).AsString();
        // contains() is case-sensitive here, and an empty search text matches every name.
        if (!name.contains(searchText))
            continue;
        // The record's fields are reused: folderNo takes the type, contentNo the id, TitleText the
        // local path, and LabelName the name shown.
        TMlvr_mxrDataRec rec;
        rec.folderNo = type;
        rec.contentNo = table.Field(cId).AsString();
        rec.TitleText = table.Field(cLocal).AsString();
        rec.LabelName = name;
        out.rows.push_back(rec);
    }
    return out;
}

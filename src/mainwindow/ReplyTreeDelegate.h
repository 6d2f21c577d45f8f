#pragma once

// Painting of the reply tree's rows: folder rows with their icon and reply
// count; reply rows with the send icon (or batch marks), the picture mark,
// the label chip, the text with the search words in red and the hotkey
// badge.

#include "mainwindow/LibraryRecords.h"

#include <QPixmap>
#include <QStyledItemDelegate>

class TReplyTreeView;

// The pictures of the tree: drawn here unless the main window installs
// its own (main thread, before the tree paints).
struct ReplyTreeIcons {
    QPixmap folderOpen;
    QPixmap folderClosed;
    QPixmap send;      // img_Send
    QPixmap picture;   // img_cbmp: a picture file is there
    QPixmap noPicture; // img_cerr: no picture file is there
    QPixmap checked;
    QPixmap unchecked;

    static const ReplyTreeIcons& get();
    // Takes every picture of `pictures` that is not null.
    static void install(const ReplyTreeIcons& pictures);
};

class TReplyTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TReplyTreeDelegate(TReplyTreeView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The label text of a chip: " " + label + " ", padded alternately with a
    // blank in front and behind until it is at least `width` wide.
    static QString PadLabel(const QString& label, const QFontMetrics& metrics, int width);

private:
    void paintFolder(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index,
                     const TMlvr_mxrDataRec& node) const;
    void paintReply(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index,
                    TMlvr_mxrDataRec& node) const;

    TReplyTreeView* view_;
};

/*
 * Paints every row of the reply tree by hand in place of the default item look, and draws the
 * tree's small pictures in code. paint looks up the row's record through the view's model and
 * sends folder records to paintFolder and all others to paintReply. Both read live view state
 * (current index, hot index, expansion, batch selection, located number, search words), so the
 * look follows the view without any extra signals. The pictures are built once in a shared static
 * set. ReplyTreeIcons::install can overwrite that set, and get hands out a reference, so later
 * paints see the pictures installed.
 */
#include "mainwindow/ReplyTreeDelegate.h"

#include "core/Gcommon.h"
#include "chatclient/HotkeyText.h"
#include "widgets/WinColors.h"
#include "mainwindow/ReplyTreeModel.h"
#include "mainwindow/ReplyTreeView.h"
#include "data/UserHabits.h"

#include <QPainter>
#include <QPainterPath>

#include <exception>

namespace {

using namespace wincolor;

// Every colour constant used in this file goes through fromWinColor by way of this helper.
QColor c(quint32 value)
{
    return fromWinColor(value);
}

// Starts a picture fully transparent, so only the shapes drawn on it cover the row background.
QPixmap blank(int w, int h)
{
    QPixmap pm(w, h);
    pm.fill(Qt::transparent);
    return pm;
}

// The closed folder is the back tab shape alone; the open one paints a lighter front flap over it.
QPixmap drawFolder(bool open)
{
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xC8, 0x8A, 0x12), 1));
    p.setBrush(QColor(0xF5, 0xC2, 0x42));
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(6.5, 3.5);
    back.lineTo(8, 5);
    back.lineTo(14.5, 5);
    back.lineTo(14.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.drawPath(back);
    if (open) {
        p.setBrush(QColor(0xFF, 0xD8, 0x6B));
        QPainterPath front;
        front.moveTo(3.5, 7.5);
        front.lineTo(15.5, 7.5);
        front.lineTo(13.5, 13.5);
        front.lineTo(1.5, 13.5);
        front.closeSubpath();
        p.drawPath(front);
    }
    return pm;
}

QPixmap drawSend()
{
    QPixmap pm = blank(15, 15);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1E, 0x88, 0xE5));
    QPainterPath plane;
    plane.moveTo(1, 6.5);
    plane.lineTo(14, 1);
    plane.lineTo(9, 14);
    plane.lineTo(7, 8.5);
    plane.closeSubpath();
    p.drawPath(plane);
    return pm;
}

// The present picture is coloured; the absent one is greyed and carries a red cross in its top
// right corner.
QPixmap drawPicture(bool present)
{
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(present ? QColor(0x3A, 0x8E, 0xE6) : QColor(0x99, 0x99, 0x99), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 2.5, 13, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(present ? QColor(0x4C, 0xAF, 0x50) : QColor(0xBB, 0xBB, 0xBB));
    QPainterPath hill;
    hill.moveTo(2.5, 12.5);
    hill.lineTo(6.5, 7.5);
    hill.lineTo(9.5, 10.5);
    hill.lineTo(11, 9);
    hill.lineTo(13.5, 12.5);
    hill.closeSubpath();
    p.drawPath(hill);
    if (!present) {
        p.setPen(QPen(QColor(0xE5, 0x39, 0x35), 1.6));
        p.drawLine(QPointF(9.5, 1.5), QPointF(15, 7));
        p.drawLine(QPointF(15, 1.5), QPointF(9.5, 7));
    }
    return pm;
}

QPixmap drawCheck(bool checked)
{
    QPixmap pm = blank(15, 15);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(checked ? QColor(0x1E, 0x88, 0xE5) : QColor(0xA0, 0xA0, 0xA0), 1));
    p.setBrush(checked ? QColor(0x1E, 0x88, 0xE5) : QColor(Qt::white));
    p.drawRoundedRect(QRectF(1.5, 1.5, 12, 12), 2, 2);
    if (checked) {
        p.setPen(QPen(Qt::white, 1.8));
        p.drawPolyline(QPolygonF({QPointF(4, 7.5), QPointF(6.5, 10), QPointF(11, 4.5)}));
    }
    return pm;
}

// Draws `pm` at x, centred vertically in `row`; its width.
int drawIcon(QPainter* p, const QRect& row, int x, const QPixmap& pm)
{
    // Example: a 20-pixel row at top 100 with a 16-pixel picture puts it at y 102. The width is
    // returned so callers can step x past the picture.
    p->drawPixmap(x, row.top() + (row.height() - pm.height()) / 2, pm);
    return pm.width();
}

// The text of a row on one line.
QString oneLine(const QString& text)
{
    // Each CR, LF or tab becomes exactly one blank, so the length stays the same and offsets found
    // in the result match the original text.
    QString line = text;
    for (QChar& ch : line) {
        if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n') || ch == QLatin1Char('\t'))
            ch = QLatin1Char(' ');
    }
    return line;
}

// Six hexadecimal digits other than "000000".
bool hotkeyShown(const QString& code)
{
    // Example: "00a01F" is shown because letters are compared in upper case; "000000", "12G456"
    // and any five- or seven-character code are not.
    if (code.size() != 6 || code == QLatin1String("000000"))
        return false;
    for (QChar ch : code) {
        if (!ch.isDigit() && !(ch.toUpper() >= QLatin1Char('A') && ch.toUpper() <= QLatin1Char('F')))
            return false;
    }
    return true;
}

void drawGridLine(QPainter* p, const QRect& r)
{
    p->setPen(c(kGridLine));
    p->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
}

} // namespace

namespace {

ReplyTreeIcons& icons()
{
    // Built once, on the first call, from the drawn pictures; install later overwrites entries in
    // place.
    static ReplyTreeIcons icons = [] {
        ReplyTreeIcons i;
        i.folderOpen = drawFolder(true);
        i.folderClosed = drawFolder(false);
        i.send = drawSend();
        i.picture = drawPicture(true);
        i.noPicture = drawPicture(false);
        i.checked = drawCheck(true);
        i.unchecked = drawCheck(false);
        return i;
    }();
    return icons;
}

} // namespace

const ReplyTreeIcons& ReplyTreeIcons::get()
{
    return icons();
}

void ReplyTreeIcons::install(const ReplyTreeIcons& pictures)
{
    // A null picture in `pictures` leaves the current one, so a caller can replace only some of
    // the set.
    ReplyTreeIcons& mine = icons();
    const auto take = [](QPixmap& to, const QPixmap& from) {
        if (!from.isNull())
            to = from;
    };
    take(mine.folderOpen, pictures.folderOpen);
    take(mine.folderClosed, pictures.folderClosed);
    take(mine.send, pictures.send);
    take(mine.picture, pictures.picture);
    take(mine.noPicture, pictures.noPicture);
    take(mine.checked, pictures.checked);
    take(mine.unchecked, pictures.unchecked);
}

TReplyTreeDelegate::TReplyTreeDelegate(TReplyTreeView* view) : QStyledItemDelegate(view), view_(view) {}

QSize TReplyTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The height always comes from the view, so every row is equally tall whatever the font or the
    // content.
    return QSize(option.rect.width(), view_->rowHeight());
}

QString TReplyTreeDelegate::PadLabel(const QString& label, const QFontMetrics& metrics, int width)
{
    // Example: if " abc " measures 30 pixels, a blank measures 4 and width is 40, blanks go front,
    // back, front (34, 38, 42) and the loop stops at 42.
    QString text = QLatin1Char(' ') + label + QLatin1Char(' ');
    bool front = true;
    // A blank is never 0 wide in a real font; the bound only guards against one.
    for (int i = 0; i < 200 && metrics.horizontalAdvance(text) < width; ++i) {
        text = front ? QLatin1Char(' ') + text : text + QLatin1Char(' ');
        front = !front;
    }
    return text;
}

void TReplyTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    TMlvr_mxrDataRec* node = view_->replyModel()->node(index);
    if (!node)
        return;
    // save and restore wrap the row so its font, pen and brush changes do not carry over to the
    // next row, even when drawing throws.
    painter->save();
    try {
        painter->setFont(option.font);
        if (node->IsRoot)
            paintFolder(painter, option, index, *node);
        else
            paintReply(painter, option, index, *node);
    } catch (...) {
        // The row keeps whatever was drawn; the other rows are unaffected.
    }
    painter->restore();
}

void TReplyTreeDelegate::paintFolder(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index,
                                     const TMlvr_mxrDataRec& node) const
{
    const QRect r = option.rect;
    const ReplyTreeIcons& icons = ReplyTreeIcons::get();
    quint32 back = kFolderRow;
    // Background priority: current row first, then the row under the mouse, otherwise the plain
    // folder colour.
    if (view_->currentIndex() == index)
        back = kFocusedRow;
    else if (view_->hotIndex() == index)
        back = kHotRow;
    p->fillRect(r, c(back));
    drawGridLine(p, r);

    const QPixmap& icon = view_->isExpanded(index) ? icons.folderOpen : icons.folderClosed;
    const int x = r.left() + 3;
    drawIcon(p, r, x, icon);
    // The title begins 10 pixels past the picture's width; paintReply uses the same offset for its
    // first column.
    const int textLeft = r.left() + icon.width() + 10;
    const QRect textRect(textLeft, r.top(), qMax(0, r.right() - textLeft), r.height());
    // The count is the folder's number of loaded replies, so with a search active it counts only
    // the matching ones.
    const QString text =
        QStringLiteral("%1 [%2]").arg(oneLine(node.TitleText)).arg(view_->replyModel()->replyCount(index));
    p->setPen(c(clBlack));
    p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
}

void TReplyTreeDelegate::paintReply(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index,
                                    TMlvr_mxrDataRec& node) const
{
    const QRect r = option.rect;
    const ReplyTreeIcons& icons = ReplyTreeIcons::get();
    const QFontMetrics& fm = option.fontMetrics;
    const bool hot = view_->hotIndex() == index;

    // Background.
    if (!view_->selection().BatchMode)
        node.isSelected = false;
    // Right edge of the icon column, used only to split the background of odd rows.
    const int iconColumnRight = r.left() + icons.send.width() + 5;
    // isSelected was cleared above outside batch mode, so only batch marks can colour a row here
    // besides the current one.
    if (view_->currentIndex() == index || (view_->selection().BatchMode && node.isSelected)) {
        p->fillRect(r, c(kFocusedRow));
    } else if (view_->selection().LocatedRecNo != 0 && view_->selection().LocatedRecNo == node.contentRecNo) {
        p->fillRect(r, c(clYellow));
    } else if (hot) {
        p->fillRect(r, c(kHotRow));
    } else if (index.row() % 2 == 1) {
        // Odd rows keep the icon column white and shade only from its edge to the row's right end,
        // +1 because QRect::right is inclusive.
        p->fillRect(QRect(r.left(), r.top(), iconColumnRight - r.left(), r.height()), c(clWhite));
        p->fillRect(QRect(iconColumnRight, r.top(), r.right() - iconColumnRight + 1, r.height()), c(kOddReplyRow));
    } else {
        p->fillRect(r, c(clWhite));
    }
    drawGridLine(p, r);

    // Icon column.
    if (view_->selection().BatchMode)
        drawIcon(p, r, r.left() + 5, node.isSelected ? icons.checked : icons.unchecked);
    else if (hot)
        drawIcon(p, r, r.left() + 5, icons.send);

    // Picture mark.
    int x = icons.folderClosed.width() + r.left() + 10;
    // The chip's least width is the width of a fixed six-character sample in the row font, so
    // chips line up whatever their label.
    int labelWidth = fm.horizontalAdvance(QStringLiteral("标签长六个字"));
    // Plain text ("ctxt") gets no mark; "cbmp" gets the picture mark and any other kind the
    // no-picture mark.
    if (node.sConName != QLatin1String("ctxt")) {
        const QPixmap& mark = node.sConName == QLatin1String("cbmp") ? icons.picture : icons.noPicture;
        x += drawIcon(p, r, x, mark) + 4;
        // Narrowing the chip by the mark and its gap keeps the title at the same x whether or not
        // a mark is drawn.
        labelWidth -= mark.width() + 4;
    }

    // Label chip.
    if (!node.LabelName.isEmpty()) {
        const QString chip = PadLabel(oneLine(node.LabelName), fm, labelWidth);
        const int w = fm.horizontalAdvance(chip);
        // The chip is as tall as the font and centred in the row, independent of the row height.
        const QRect chipRect(x, r.top() + (r.height() - fm.height()) / 2, w, fm.height());
        const LabelChipColours colours = LabelChipColoursOf(node.LabelColor);
        p->fillRect(chipRect, fromWinColor(colours.background));
        p->setPen(fromWinColor(colours.text));
        p->drawText(chipRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip);
        x += w + 4;
    }

    // The hotkey badge at the row's right end; the title is cut before it.
    const QString keys = hotkeyShown(node.hotKeys) ? HotkeyCodeToText(node.hotKeys) : QString();
    // The badge spans from 20 pixels left of the key text to the row's right edge and is lifted 2
    // pixels, as the title is.
    const QRect badge = keys.isEmpty()
        ? QRect()
        : QRect(QPoint(r.right() - fm.horizontalAdvance(keys) - 20, r.top() - 2), QPoint(r.right(), r.bottom() - 2));
    // With no badge the title may run to the row's right edge; otherwise it stops 4 pixels before
    // the badge.
    const int textRight = keys.isEmpty() ? r.right() : badge.left() - 4;

    // Title.
    const QString title = oneLine(node.TitleText);
    const int titleLeft = x + 4;
    // The width is clamped at 0 so a very narrow row yields an empty rectangle rather than a
    // negative one.
    const QRect titleRect(titleLeft, r.top() - 2, qMax(0, textRight - titleLeft), r.height());
    p->setPen(c(kReplyText));
    p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                fm.elidedText(title, Qt::ElideRight, titleRect.width()));

    // Found words in red.
    const int stopAt = qMin(r.right() - qRound(DpiScale * 50), textRight);
    p->setPen(c(clRed));
    for (const QString& word : view_->searchWords) {
        if (word.isEmpty())
            continue;
        // The search is case-sensitive and resumes after each match, so overlapping matches of the
        // same word are skipped.
        for (qsizetype at = title.indexOf(word); at >= 0; at = title.indexOf(word, at + word.size())) {
            // The match is placed at the measured width of the title before it, and drawn in red
            // over the black title text.
            const int wx = titleLeft + fm.horizontalAdvance(title.left(at));
            if (wx > stopAt)
                break;
            const QRect wordRect(wx, titleRect.top(), qMax(0, textRight - wx), titleRect.height());
            p->drawText(wordRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        fm.elidedText(title.mid(at, word.size()), Qt::ElideRight, wordRect.width()));
        }
    }

    // Hotkey badge.
    if (!keys.isEmpty()) {
        // The lifted badge is clipped to the row so it never paints into the row above; green
        // while HotkeyMode is non-zero, grey otherwise.
        p->fillRect(badge.intersected(r), c(HotkeyMode.load() != 0 ? clGreen : clGray));
        p->setPen(c(clWhite));
        // The keys end a little inside the row: flush with its edge their
        // last letter would be cut.
        const int inset = qRound(DpiScale * 6);
        p->drawText(badge.adjusted(0, 0, -inset, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, keys);
    }
}

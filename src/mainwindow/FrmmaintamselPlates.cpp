// The main window's plate buttons above the reply tree and the switch
// between the personal and the team library: building the buttons,
// selecting a plate, the gestures on a button (click, right button, Ctrl+drag
// onto another plate) and the two tabs.

#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/AttachmentArea.h"
#include "widgets/ButtonPictures.h"

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "core/RichText.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/MainWindowLayoutParts.h"
#include "mainwindow/PlateGrid.h"
#include "mainwindow/QuickReplyBar.h"
#include "mainwindow/ReplyTreeView.h"
#include "net/LibraryWrites.h"
#include "mainwindow/LibraryCommandGate.h"
#include "core/WorkerPool.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>

#include <exception>

// The drag format. btnPlate1_panMouseMove writes a plate key under it, and draggedPlate accepts
// only data that carries it.
const QString TFrmmaintamsel::kPlateMimeType = QStringLiteral("application/x-velquora-plate");

namespace {

// Hovered tab: blue bold text over a border of this colour.
constexpr quint32 kTabHoverBorder = 16742922;
constexpr quint32 clBlue = 0xFF0000;

// Runs f when the scope ends, on a return or an exception. The deduction guide below lets
// Finally{lambda} be written without naming a type.
template <typename F>
struct Finally {
    F f;
    ~Finally() { f(); }
};
template <typename F>
Finally(F) -> Finally<F>;

// The team or personal plate table of the lookup module. It is null when that module is absent,
// which every caller treats as having no plates.
MemTable* currentPlates(bool team)
{
    if (!FlookupDM)
        return nullptr;
    return team ? &FlookupDM->cdsPlate_Team : &FlookupDM->cdsPlate;
}

// The three properties are set in makePlateButton; position is 1-based.
QString plateKey(const QObject* button) { return button->property("plateNo").toString(); }
QString plateName(const QObject* button) { return button->property("plateName").toString(); }
int platePosition(const QObject* button) { return button->property("position").toInt(); }

// A plate button: its gestures go to the window's handlers.
class TPlateButton : public QToolButton {
public:
    // Drops are accepted so that another plate can be dragged onto this one.
    TPlateButton(TFrmmaintamsel* window, QWidget* parent) : QToolButton(parent), window_(window)
    {
        setAcceptDrops(true);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        // Start point of a possible drag, measured again on each move.
        if (e->button() == Qt::LeftButton)
            pressAt_ = e->position().toPoint();
        QToolButton::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        // A drag is considered only after the left button has moved at least the platform's drag
        // distance. For example, with a distance of 10, a move 6 right and 5 down (Manhattan
        // length 11) qualifies.
        if (window_ && (e->buttons() & Qt::LeftButton)
            && (e->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
            // The window's handler runs a nested drag loop whose drop may rebuild and delete this
            // button, so the guard is checked before the button is touched.
            QPointer<QToolButton> self(this);
            if (window_->btnPlate1_panMouseMove(this, e->buttons(), e->modifiers())) {
                // The pressed look is dropped, so the button does not stay drawn as pressed after
                // the drag.
                if (self)
                    self->setDown(false);
                return;
            }
        }
        // Other moves (no Ctrl, too short, or refused) keep the normal button behaviour.
        QToolButton::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // The right release is taken here for the plate menu instead of being passed to the base
        // class.
        if (e->button() == Qt::RightButton && window_) {
            window_->btnPlate1_panMouseUp(this, e->button(), e->globalPosition().toPoint());
            return;
        }
        QToolButton::mouseReleaseEvent(e);
    }
    void dragEnterEvent(QDragEnterEvent* e) override { acceptIfPlate(e); }
    void dragMoveEvent(QDragMoveEvent* e) override { acceptIfPlate(e); }
    // The drop is checked with the same rule as drag-over before the move is done.
    void dropEvent(QDropEvent* e) override
    {
        if (!window_ || !window_->btnPlate1_panDragOver(this, e->mimeData(), e->source())) {
            e->ignore();
            return;
        }
        e->acceptProposedAction();
        window_->btnPlate1_panDragDrop(this, e->mimeData(), e->source());
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QToolButton::resizeEvent(e);
        // The caption is fitted again after every size change.
        if (window_)
            window_->fitPlateCaption(this);
    }

private:
    void acceptIfPlate(QDropEvent* e)
    {
        if (window_ && window_->btnPlate1_panDragOver(this, e->mimeData(), e->source()))
            e->acceptProposedAction();
        else
            e->ignore();
    }

    QPointer<TFrmmaintamsel> window_;
    QPoint pressAt_;
};

// Enter and leave of a tab.
class TabHoverWatch : public QObject {
public:
    TabHoverWatch(TFrmmaintamsel* window, QPushButton* tab) : QObject(tab), window_(window), tab_(tab)
    {
        tab->installEventFilter(this);
    }

protected:
    // Returns false so the tab still receives its enter and leave events.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Enter)
            window_->btnPersonalMouseEnter(tab_);
        else if (event->type() == QEvent::Leave)
            window_->btnPersonalMouseLeave(tab_);
        return false;
    }

private:
    TFrmmaintamsel* window_;
    QPushButton* tab_;
};

// Colours come from the window's palette constants. A checked button gets the current-plate colour
// as its border and text, in bold.
QString plateButtonStyle()
{
    return QStringLiteral("QToolButton{border:1px solid %1;border-radius:3px;background:%2;color:%3;padding:0;}"
                          "QToolButton:hover{background:%4;}"
                          "QToolButton:checked{border-color:%5;background:%6;color:%5;font-weight:bold;}")
        .arg(fromWinColor(wincolor::kGridLine).name(), fromWinColor(wincolor::clWhite).name(),
             fromWinColor(wincolor::kReplyText).name(), fromWinColor(wincolor::kOddReplyRow).name(),
             fromWinColor(mainlayout::kSwitchCurrent).name(), fromWinColor(wincolor::kFocusedRow).name());
}

} // namespace

// --- Building ---------------------------------------------------------------

void TFrmmaintamsel::buildPlateBar()
{
    // A vertically scrolling grid of plate buttons, with the fixed-size add button kept at the top
    // beside it.
    auto* bar = new QHBoxLayout(panbtnmain2);
    bar->setContentsMargins(4, 2, 4, 2);
    bar->setSpacing(2);
    sScrollBox2 = new QScrollArea(panbtnmain2);
    sScrollBox2->setObjectName(QStringLiteral("sScrollBox2"));
    sScrollBox2->setFrameShape(QFrame::NoFrame);
    sScrollBox2->setWidgetResizable(true);
    // Horizontal scrolling is off; the equal column stretch fits the grid to the width.
    sScrollBox2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    GridPanel2 = new QWidget;
    GridPanel2->setObjectName(QStringLiteral("GridPanel2"));
    auto* grid = new QGridLayout(GridPanel2);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    for (int c = 0; c < plategrid::kColumns; ++c)
        grid->setColumnStretch(c, 1);
    sScrollBox2->setWidget(GridPanel2);
    bar->addWidget(sScrollBox2, 1);
    btnPlateAdd = new QToolButton(panbtnmain2);
    btnPlateAdd->setObjectName(QStringLiteral("btnPlateAdd"));
    btnPlateAdd->setToolTip(QStringLiteral("新增页签"));
    setButtonPicture(btnPlateAdd, ButtonPicture::Add);
    btnPlateAdd->setAutoRaise(true);
    btnPlateAdd->setFocusPolicy(Qt::NoFocus);
    btnPlateAdd->setFixedSize(24, 24);
    bar->addWidget(btnPlateAdd, 0, Qt::AlignTop);
    // Exclusive, so checking one plate button unchecks the others.
    plates_.group = new QButtonGroup(this);
    plates_.group->setExclusive(true);
}

void TFrmmaintamsel::connectPlates()
{
    connect(btnPlateAdd, &QToolButton::clicked, this, [this] { btnPlateAddClick(); });
    connect(spl2, &QSplitter::splitterMoved, this, [this](int, int) { spl2Moved(); });
    // Each watcher is a child of its tab, so it is deleted together with the tab.
    new TabHoverWatch(this, btnTeam);
    new TabHoverWatch(this, btnPersonal);
}

// Our look for every plate button.
QToolButton* TFrmmaintamsel::makePlateButton(const QString& plateNo, const QString& name, int position)
{
    auto* b = new TPlateButton(this, GridPanel2);
    b->setObjectName(QStringLiteral("btn_") + plateNo);
    b->setProperty("plateNo", plateNo);
    b->setProperty("plateName", name);
    b->setProperty("position", position);
    b->setCheckable(true);
    b->setAutoRaise(false);
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // With an Ignored size policy, the grid alone sizes the buttons however long the caption is.
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    b->setMinimumHeight(1);
    // Captions are fitted in the measuring label's font.
    b->setFont(labGetTextWidth->font());
    b->setStyleSheet(plateButtonStyle());
    b->setText(name);
    b->setToolTip(PlainTextToolTip(name));
    connect(b, &QToolButton::clicked, this, [this, b] { btnPlate1_panClick(b); });
    plates_.group->addButton(b);
    return b;
}

// Deleted buttons are skipped, since plates_.buttons holds guarded pointers.
QList<QToolButton*> TFrmmaintamsel::plateButtons() const
{
    QList<QToolButton*> out;
    for (const QPointer<QToolButton>& b : plates_.buttons)
        if (b)
            out << b.data();
    return out;
}

// Rebuilds every plate button from the current library's table and selects one. When iIndex is 0
// and sPlate_No is given, it selects the button with that key. Otherwise it selects the button
// that plategrid::indexToSelect picks. Updates are off and rebuilding is set for the whole run, so
// drags and drops are refused meanwhile.
void TFrmmaintamsel::showbtnmain2(int iIndex, const QString& sPlate_No)
{
    GridPanel2->setUpdatesEnabled(false);
    plates_.rebuilding = true;
    QPointer<QWidget> grid(GridPanel2);
    // Restores the flag and the updates on every exit, including after the catch below.
    Finally unlock{[this, grid] {
        plates_.rebuilding = false;
        if (grid)
            grid->setUpdatesEnabled(true);
    }};
    try {
        // The old buttons go once their events are over (this rebuild may
        // run from one of their handlers).
        auto* layout = static_cast<QGridLayout*>(GridPanel2->layout());
        for (const QPointer<QToolButton>& old : std::as_const(plates_.buttons)) {
            if (!old)
                continue;
            // Taken out of the group and the layout at once, so the old buttons are not grouped or
            // placed with the new ones while their deletion waits.
            plates_.group->removeButton(old);
            layout->removeWidget(old);
            old->hide();
            // The name is cleared so a lookup by object name finds only the new buttons.
            old->setObjectName(QString());
            old->deleteLater();
        }
        plates_.buttons.clear();
        // Stretch and minimum height from the old rows are reset, since the new shape may have
        // fewer rows.
        for (int r = 0; r < layout->rowCount(); ++r) {
            layout->setRowStretch(r, 0);
            layout->setRowMinimumHeight(r, 0);
        }

        MemTable* current = currentPlates(session_.teamLibrary);
        // The rows are read from a MemTable made from the shared table and sorted by its sort
        // field.
        MemTable plates;
        if (current)
            plates = MemTable(*current);
        // There are zero buttons when the library's table is absent.
        const int n = current ? plates.RecordCount() : 0;
        if (n > 0)
            SetPrimaryIndex(plates, QStringLiteral("sort"));
        // The shape comes from the plate count and DPI scale: either a fixed height aligned to the
        // top, or a grid that fills the scroll area.
        const plategrid::Shape shape = plategrid::shapeFor(n, DpiScale);
        if (shape.topAligned) {
            GridPanel2->setFixedHeight(shape.height);
            sScrollBox2->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        } else {
            GridPanel2->setMinimumHeight(0);
            GridPanel2->setMaximumHeight(QWIDGETSIZE_MAX);
            sScrollBox2->setAlignment(Qt::Alignment());
        }
        for (int r = 0; r < shape.rows; ++r)
            layout->setRowStretch(r, 1);

        // Buttons fill rows left to right: record i (0-based) goes to row i / kColumns and column
        // i % kColumns. If kColumns were 4, the sixth plate (i = 5) would land at row 1, column 1.
        // Its position property is i + 1.
        for (int i = 0; i < n; ++i) {
            plates.SetRecNo(i + 1);
            QToolButton* b = makePlateButton(plates.FieldByName(QStringLiteral("plateNo")).AsString(),
                                             plates.FieldByName(QStringLiteral("name")).AsString(), i + 1);
            layout->addWidget(b, i / plategrid::kColumns, i % plategrid::kColumns);
            plates_.buttons << b;
        }
        // Whether the add button shows depends on the plate count, the library, and the user's
        // team edit right.
        btnPlateAdd->setVisible(plategrid::addButtonVisible(n, session_.teamLibrary, session_.user.bTeam_Edit));
        // Laid out now so that GridPanel2Resize measures the new buttons.
        layout->activate();
        GridPanel2Resize();

        QToolButton* chosen = nullptr;
        // A button is chosen by key only when iIndex is 0. If the key matches no button, the index
        // rule below still applies.
        if (!sPlate_No.isEmpty() && iIndex == 0) {
            for (QToolButton* b : plateButtons())
                if (plateKey(b) == sPlate_No)
                    chosen = b;
        }
        if (!chosen) {
            const int index = plategrid::indexToSelect(iIndex, n);
            if (index >= 0)
                chosen = plates_.buttons.value(index);
        }
        if (chosen) {
            // The click may rebuild the plates again and delete this button, so the guard is
            // checked before the button is marked checked.
            QPointer<QToolButton> keep(chosen);
            btnPlate1_panClick(chosen);
            if (keep)
                keep->setChecked(true);
        } else {
            // With no plate, the index becomes -1 and the tree is loaded empty.
            selection_.SelectedPlateIndex = -1;
            if (hooks_.InitList)
                hooks_.InitList(QString(), QString(), QString(), QString());
        }
        LayoutTopArea();
    } catch (const std::exception& e) {
        // Errors are logged, not passed on, and the Finally still unlocks the grid.
        WriteLog(QStringLiteral("showbtnmain2 err: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

// Gives the key of the first plate with this name in the current library. plateNo is left
// untouched when none matches.
bool TFrmmaintamsel::PlateNoOfName(const QString& name, QString& plateNo) const
{
    MemTable* current = currentPlates(session_.teamLibrary);
    if (!current)
        return false;
    MemTable plates(*current);
    for (plates.First(); !plates.Eof(); plates.Next()) {
        if (plates.FieldByName(QStringLiteral("name")).AsString() == name) {
            plateNo = plates.FieldByName(QStringLiteral("plateNo")).AsString();
            return true;
        }
    }
    return false;
}

// sort is left unchanged when no plate has the key; btnPlate1_panClick starts it at 0 for that
// case.
bool TFrmmaintamsel::PlateSortOf(const QString& plateNo, int& sort) const
{
    MemTable* current = currentPlates(session_.teamLibrary);
    if (!current)
        return false;
    MemTable plates(*current);
    for (plates.First(); !plates.Eof(); plates.Next()) {
        if (plates.FieldByName(QStringLiteral("plateNo")).AsString() == plateNo) {
            sort = plates.FieldByName(QStringLiteral("sort")).AsInteger();
            return true;
        }
    }
    return false;
}

// --- Gestures -------------------------------------------------------------------

void TFrmmaintamsel::btnPlate1_panClick(QToolButton* button)
{
    if (!button)
        return;
    // The tree's scroll position, put back after the reload when view.sMoveContentNo is set.
    auto* tree = qobject_cast<QAbstractScrollArea*>(vdtList);
    const int scroll = tree ? tree->verticalScrollBar()->value() : 0;
    // The grid is disabled during the switch so that no second plate click lands while the list
    // loads. The guard enables it again on every return.
    GridPanel2->setEnabled(false);
    QPointer<QWidget> grid(GridPanel2);
    Finally enable{[grid] {
        if (grid)
            grid->setEnabled(true);
    }};
    const QString key = plateKey(button);
    // position is 1-based, while SelectedPlateIndex is 0-based.
    selection_.SelectedPlateIndex = platePosition(button) - 1;
    selection_.LocatedRecNo = 0;
    selection_.CurFolder.name.clear();
    selection_.CurPlate.name = plateName(button);
    selection_.CurPlate.no = key;
    int sort = 0;
    PlateSortOf(key, sort);
    selection_.CurPlate.psort = sort;
    selection_.s_PlateNo = key;
    plates_.s_PriPlateNo = key;
    // Remembered per library, so switching tabs returns to the last plate of that library.
    plates_.lastPlate(session_.teamLibrary) = key;
    // A plate with no name stops here: the selection is recorded, but no list is loaded.
    if (selection_.CurPlate.name.isEmpty())
        return;
    if (hooks_.InitList)
        hooks_.InitList(key, QString(), selection_.view.sMoveContentNo, QString());
    if (vdtList && vdtList->isVisible() && vdtList->focusPolicy() != Qt::NoFocus)
        vdtList->setFocus();
    // The view is laid out first, and then the old position is set again, only while
    // view.sMoveContentNo is set.
    if (!selection_.view.sMoveContentNo.isEmpty() && tree) {
        if (auto* view = qobject_cast<TReplyTreeView*>(tree))
            view->ensureLaidOut();
        tree->verticalScrollBar()->setValue(scroll);
    }
    // The search runs again on the new plate, as Enter in the box would.
    if (!mlsearchedt->text().isEmpty() && hooks_.mlsearchedtKeyPress) {
        QPointer<TFrmmaintamsel> self(this);
        // Posted rather than called, so the search runs after the plate switch has finished. The
        // guarded window is checked when it runs.
        pool().postToMain([self] {
            if (self && self->hooks_.mlsearchedtKeyPress)
                self->hooks_.mlsearchedtKeyPress(Qt::Key_Return);
        });
    }
}

void TFrmmaintamsel::btnPlate1_panMouseUp(QToolButton* button, Qt::MouseButton mouseButton, const QPoint& globalPos)
{
    if (!button || mouseButton != Qt::RightButton)
        return;
    // The right-clicked plate becomes current for the menu's commands without reloading the list
    // or checking the button.
    selection_.CurPlate.name = plateName(button);
    selection_.CurPlate.no = plateKey(button);
    selection_.CurFolder.name.clear();
    if (hooks_.popupPlateMenu)
        hooks_.popupPlateMenu(globalPos);
}

// The right to drag plates under this session, as mayRun decides for LibraryItem::DragPlate.
bool TFrmmaintamsel::plateDragAllowed() const
{
    return mayRun(LibraryItem::DragPlate, session_);
}

bool TFrmmaintamsel::btnPlate1_panMouseMove(QToolButton* button, Qt::MouseButtons buttons,
                                            Qt::KeyboardModifiers modifiers)
{
    // A drag starts only with the left button and Ctrl, outside a rebuild, from a current plate
    // button, and when plate dragging is allowed. Returning false lets the button handle the move
    // normally.
    if (!button || !(buttons & Qt::LeftButton) || !modifiers.testFlag(Qt::ControlModifier) || plates_.rebuilding
        || !plates_.buttons.contains(button) || !plateDragAllowed())
        return false;
    auto* data = new QMimeData;
    data->setData(kPlateMimeType, plateKey(button).toUtf8());
    // A test hook takes the data instead of a real drag, and the move is still reported as a drag
    // started.
    if (hooks_.plateDragStandIn) {
        hooks_.plateDragStandIn(button, data);
        delete data;
        return true;
    }
    // The drag belongs to the window: a drop may rebuild the buttons.
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(button->grab());
    drag->setHotSpot(button->mapFromGlobal(QCursor::pos()));
    // exec blocks in a nested loop until the drop or cancel, and the drop handler with its rebuild
    // runs inside it.
    drag->exec(Qt::MoveAction);
    if (drag)
        drag->deleteLater();
    return true;
}

// Returns the other current button whose key the data carries, or null. Dropping a plate onto
// itself also gives null.
QToolButton* TFrmmaintamsel::draggedPlate(QToolButton* target, const QMimeData* data, QObject* source) const
{
    // Our drags belong to the window (their buttons may go meanwhile) and
    // carry the dragged plate's key.
    if (!target || !data || source != this || plates_.rebuilding || !data->hasFormat(kPlateMimeType)
        || !plates_.buttons.contains(target))
        return nullptr;
    const QString key = QString::fromUtf8(data->data(kPlateMimeType));
    for (QToolButton* b : plateButtons())
        if (b != target && plateKey(b) == key)
            return b;
    return nullptr;
}

bool TFrmmaintamsel::btnPlate1_panDragOver(QToolButton* target, const QMimeData* data, QObject* source) const
{
    return draggedPlate(target, data, source) != nullptr;
}

void TFrmmaintamsel::btnPlate1_panDragDrop(QToolButton* target, const QMimeData* data, QObject* source)
{
    const QToolButton* from = draggedPlate(target, data, source);
    if (!from)
        return;
    // dragPlan turns the two 1-based positions into a number of single moves and a direction; zero
    // steps means there is nothing to move.
    const plategrid::DragPlan plan = plategrid::dragPlan(platePosition(from), platePosition(target));
    if (plan.steps == 0)
        return;
    // The dragged plate, as data: its buttons may go while the server answers.
    const QString key = plateKey(from);
    const QString name = plateName(from);
    selection_.CurFolder.name.clear();
    selection_.CurPlate.no = key;
    selection_.CurPlate.name = name;
    QPointer<TFrmmaintamsel> self(this);
    const bool team = session_.teamLibrary;
    // One server move per step. The loop stops if the window goes or the library is switched
    // meanwhile, since the remaining steps would apply to the other library's table.
    for (int i = 0; i < plan.steps; ++i) {
        MovePlateStep(key, name, plan.direction);
        if (!self || team != session_.teamLibrary)
            return;
    }
    // Rebuilt once at the end, selecting the plate in s_PlateNo by its key.
    showbtnmain2(0, selection_.s_PlateNo);
}

// Moves the plate one place. For direction "0" it must not already be first by sort; for any other
// direction it must not already be last. It returns false when there is nothing to move, and also
// when movePlateInfo fails, which shows 操作失败.
bool TFrmmaintamsel::MovePlateStep(const QString& plateNo, const QString& name, const QString& direction)
{
    MemTable* current = currentPlates(session_.teamLibrary);
    if (!current)
        return false;
    MemTable plates(*current);
    const int n = plates.RecordCount();
    if (n == 0)
        return false;
    SetPrimaryIndex(plates, QStringLiteral("sort"));
    // With 5 plates, direction "0" checks record 1, and any other direction checks record 5.
    plates.SetRecNo(direction == QLatin1String("0") ? 1 : n);
    if (plates.FieldByName(QStringLiteral("plateNo")).AsString() == plateNo)
        return false;
    if (!movePlateInfo(plateNo, name, direction)) {
        ShowMsg(QStringLiteral("操作失败"), 0);
        return false;
    }
    return true;
}

void TFrmmaintamsel::btnPlateAddClick()
{
    if (hooks_.NcreatepaltemainClick)
        hooks_.NcreatepaltemainClick();
}

// --- Library switch ---------------------------------------------------------------

void TFrmmaintamsel::btnPersonalClick(QPushButton* sender)
{
    // Updates are off for the whole switch, and the guard turns them on again if the window still
    // exists.
    setUpdatesEnabled(false);
    QPointer<TFrmmaintamsel> self(this);
    Finally unlock{[self] {
        if (self)
            self->setUpdatesEnabled(true);
    }};
    // The index is reset. The plate is then chosen by the new library's last plate key when there
    // is one, and otherwise by the current s_PlateNo.
    selection_.SelectedPlateIndex = 0;
    // The clicked tab decides the library: btnTeam selects the team library, and any other sender
    // selects the personal one.
    session_.teamLibrary = sender == btnTeam;
    if (hooks_.ShowLibrarySwitch)
        hooks_.ShowLibrarySwitch();
    else
        ShowLibrarySwitch();
    // The plate area's height of this library, or, the first time, the
    // height it has now. (The range of the other library's plates may not
    // hold the remembered height yet: the layout below brings both in line.)
    int& remembered = plates_.topHeight(session_.teamLibrary);
    if (remembered > 0)
        setTopAreaHeight(remembered);
    else
        remembered = pan_Top->height();
    const QString last = plates_.lastPlate(session_.teamLibrary);
    if (!last.isEmpty())
        selection_.s_PlateNo = last;
    showbtnmain2(0, selection_.s_PlateNo);
    // showbtnmain2 runs click handlers and hooks, and the steps below need the window alive.
    if (!self)
        return;
    // Each step below uses its hook when one is set, and otherwise the window's own routine.
    if (hooks_.showfastbtn2)
        hooks_.showfastbtn2(QString(), QString());
    else
        quickReplyBar_->showfastbtn2(QString(), QString());
    LayoutTopArea();
    if (pan_FileGL->isVisible() && hooks_.showAllAttachments)
        hooks_.showAllAttachments();
    // The quick-reply add button follows the bar's rule for this library.
    if (hooks_.LayoutQuickReplyBar)
        hooks_.LayoutQuickReplyBar();
    else
        quickReplyBar_->LayoutQuickReplyBar();
    // A visible search bar with text searches again in the newly shown library.
    if (SearchToolFrm && SearchToolFrm->isVisible() && hooks_.searchBarText && !hooks_.searchBarText().isEmpty()
        && hooks_.searchBarSearchAgain)
        hooks_.searchBarSearchAgain();
}

void TFrmmaintamsel::btnPersonalMouseEnter(QPushButton* sender)
{
    if (!sender)
        return;
    sender->setStyleSheet(QStringLiteral("QPushButton{border:none;border-bottom:2px solid %1;color:%2;font-weight:bold;}")
                              .arg(fromWinColor(kTabHoverBorder).name(), fromWinColor(clBlue).name()));
}

void TFrmmaintamsel::btnPersonalMouseLeave(QPushButton* sender)
{
    if (!sender)
        return;
    sender->setStyleSheet(QStringLiteral("QPushButton{border:none;border-bottom:2px solid %1;color:%2;font-weight:normal;}")
                              .arg(fromWinColor(wincolor::clWhite).name(), fromWinColor(wincolor::clBlack).name()));
    // After the plain style is restored, the library switch display is shown again over it.
    if (hooks_.ShowLibrarySwitch)
        hooks_.ShowLibrarySwitch();
    else
        ShowLibrarySwitch();
}

// Records the plate area's height for the library now shown after a splitter drag;
// btnPersonalClick applies it at the next switch to that library.
void TFrmmaintamsel::spl2Moved()
{
    plates_.topHeight(session_.teamLibrary) = pan_Top->height();
}

void TFrmmaintamsel::setTopAreaHeight(int height)
{
    if (!spl2)
        return;
    // Before the first layout the splitter has no height, so the layout is activated to give it
    // one.
    if (spl2->height() <= 0 && layout())
        layout()->activate();
    // The space for the two panes is the splitter's height, minus the handle when the lower pane
    // is visible. For example, a height of 600, a 5-pixel handle and a requested height of 150
    // give sizes 150 and 445.
    const int total = spl2->height() - (Pan_FromClient->isVisibleTo(this) ? spl2->handleWidth() : 0);
    // If there is still no space, nothing is set.
    if (total <= 0)
        return;
    spl2->setSizes({height, std::max(0, total - height)});
}

/*
 * Lets the user pick which plates (tabs) to export and the zip file to write them to. Every time
 * the dialog is shown, fillPlates rebuilds one checkbox per row of the team or personal plate
 * table, chosen by the session, and grows the dialog to fit them. btnPathClick gets a path through
 * the replaceable SaveDialogExcel and checks that the file can be written before showing it.
 * mbtnokClick collects the checked plates into sPageListName, joined with ';', and into
 * sPageListKeys, checks the input, sets sPath and accepts.
 */
#include "dialogs/ExportContentFrm.h"

#include "core/Session.h"

#include "core/Gcommon.h"
#include "core/MessageSink.h"
#include "core/ModalDialogs.h"
#include "data/FlookupDM.h"
#include "widgets/FlowLayout.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kDesignWidth = 479;
constexpr int kDesignHeight = 225;
constexpr int kBottomHeight = 100;
constexpr int kMarginLeft = 30;
constexpr int kLabelWidth = 60;
constexpr int kFlowTop = 12;

const QString kError = QStringLiteral("错误");
const QString kButtons = QStringLiteral("取消,确定");

// Rounds px × DpiScale to the nearest integer. For example, 55 at a scale of 1.5 gives 82.5, which
// rounds to 83.
int Scaled(int px) { return int(std::lround(px * double(DpiScale))); }

void ErrorBox(const QString& text)
{
    ShowMsgDialog(kError, text, 0, kButtons, QString(), 0, QStringLiteral("1"));
}

// Whether the package can be written at `path` later: an existing file is
// opened for writing without being cut (nothing of it is lost when the
// export is cancelled or fails); a new one needs a writable folder.
bool CanWritePackage(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists()) {
        if (!info.isFile())
            return false;
        QFile file(path);
        // Opening in Append mode leaves the contents intact. If the open fails, the function
        // returns false, and callers report that as the file being open.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        file.close();
        return true;
    }
    // For a new path only the folder is checked. Nothing is created on disk here.
    const QFileInfo folder(info.absolutePath());
    return folder.isDir() && folder.isWritable();
}

} // namespace

TExportContentFrm::TExportContentFrm(const TSession& session, QWidget* parent)
    : FramelessDialog(QSize(kDesignWidth, kDesignHeight), parent), session_(session)
{
    setObjectName(QStringLiteral("TExportContentFrm"));
    setWindowTitle(QStringLiteral("导出数据"));

    auto* root = new QVBoxLayout(body());
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* pnlPage = new QWidget(body());
    pnlPage->setObjectName(QStringLiteral("pnlPage"));
    lbPage = new QLabel(QStringLiteral("页签"), pnlPage);
    lbPage->setObjectName(QStringLiteral("lbPage"));
    lbPage->setGeometry(kMarginLeft, kFlowTop, kLabelWidth, 22);
    FlowPanel1 = new QWidget(pnlPage);
    FlowPanel1->setObjectName(QStringLiteral("FlowPanel1"));
    const int flowLeft = kMarginLeft + kLabelWidth;
    FlowPanel1->move(flowLeft, kFlowTop);
    // The flow panel starts at 30 + 60 = 90 and is 479 − 90 − 30 = 359 wide. Its height is set
    // again by fillPlates.
    FlowPanel1->resize(kDesignWidth - flowLeft - kMarginLeft, 22);
    flow_ = new FlowLayout(nullptr, 2, 2);
    flow_->setContentsMargins(0, 0, 0, 0);
    FlowPanel1->setLayout(flow_);
    root->addWidget(pnlPage, 1);

    pnlBottom = new QWidget(body());
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    pnlBottom->setFixedHeight(kBottomHeight);
    auto* bottom = new QVBoxLayout(pnlBottom);
    bottom->setContentsMargins(kMarginLeft, 0, kMarginLeft, 16);
    bottom->setSpacing(14);
    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(0);
    lbPath = new QLabel(QStringLiteral("保存到"), pnlBottom);
    lbPath->setObjectName(QStringLiteral("lbPath"));
    lbPath->setFixedWidth(kLabelWidth);
    editPath = new QLineEdit(pnlBottom);
    editPath->setObjectName(QStringLiteral("editPath"));
    // The edit is read-only, so a path can only arrive through btnPathClick, which checks it
    // first.
    editPath->setReadOnly(true);
    editPath->setMinimumHeight(30);
    btnPath = new QPushButton(QStringLiteral("..."), pnlBottom);
    btnPath->setObjectName(QStringLiteral("btnPath"));
    btnPath->setFixedSize(36, 30);
    btnPath->setAutoDefault(false);
    pathRow->addWidget(lbPath);
    pathRow->addWidget(editPath, 1);
    pathRow->addSpacing(6);
    pathRow->addWidget(btnPath);
    bottom->addLayout(pathRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    mbtncancel = new QPushButton(QStringLiteral("取消"), pnlBottom);
    mbtncancel->setObjectName(QStringLiteral("mbtncancel"));
    mbtnok = new QPushButton(QStringLiteral("确定"), pnlBottom);
    mbtnok->setObjectName(QStringLiteral("mbtnok"));
    for (QPushButton* b : {mbtncancel, mbtnok}) {
        // With autoDefault off, moving focus to a button does not make it the Enter-key default.
        b->setAutoDefault(false);
        b->setMinimumSize(90, 30);
        buttons->addWidget(b);
    }
    bottom->addLayout(buttons);
    root->addWidget(pnlBottom);

    // SaveDialogExcel is stored as a member so it can be replaced. btnPathClick calls it only when
    // it is set.
    SaveDialogExcel = [](QWidget* owner, const QString& fileName, const QString& filter) {
        // The overwrite question is the dialog's own. A name without an
        // extension gets ".zip", so the package can be imported again.
        QFileDialog dialog(owner);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setNameFilter(filter);
        dialog.setDefaultSuffix(QStringLiteral("zip"));
        dialog.selectFile(fileName);
        // A cancelled dialog or an empty selection returns an empty string, which btnPathClick
        // treats as no choice.
        if (ExecModalDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };

    connect(btnPath, &QPushButton::clicked, this, &TExportContentFrm::btnPathClick);
    connect(mbtnok, &QPushButton::clicked, this, &TExportContentFrm::mbtnokClick);
    connect(mbtncancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Walks the flow items in order and keeps only the checkboxes, so the boxes come back in table-row
// order.
QList<QCheckBox*> TExportContentFrm::plateBoxes() const
{
    QList<QCheckBox*> boxes;
    for (int i = 0; i < flow_->count(); ++i) {
        if (auto* box = qobject_cast<QCheckBox*>(flow_->itemAt(i)->widget()))
            boxes.append(box);
    }
    return boxes;
}

void TExportContentFrm::showEvent(QShowEvent* event)
{
    // The plates are rebuilt before the base show on every show, so the list follows the current
    // table.
    fillPlates();
    FramelessDialog::showEvent(event);
}

void TExportContentFrm::fillPlates()
{
    // Taking item 0 until none is left empties the layout. Both the widget and its layout item are
    // deleted.
    while (QLayoutItem* item = flow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    MemTable* plates = nullptr;
    if (FlookupDM)
        plates = session_.teamLibrary ? &FlookupDM->cdsPlate_Team : &FlookupDM->cdsPlate;
    const int nameCol = plates ? plates->FieldIndex(QStringLiteral("name")) : -1;
    const int keyCol = plates ? plates->FieldIndex(QStringLiteral("plateNo")) : -1;
    // With no lookup module or no "name" column, the panel stays empty. mbtnokClick then reports
    // that no plate was selected.
    if (nameCol < 0)
        return;

    // Every box is as wide as eight wide glyphs plus 20, so the boxes line up in even columns.
    const int boxWidth = QFontMetrics(lbPage->font()).horizontalAdvance(QStringLiteral("字字字字字字字字")) + 20;
    for (int i = 0, n = plates->RecordCount(); i < n; ++i) {
        const MemRow row = plates->VisibleRow(i);
        const QString name = row.text(nameCol);
        auto* box = new QCheckBox(FlowPanel1);
        box->setObjectName(QStringLiteral("chkPlate%1").arg(i));
        box->setProperty("plateName", name);
        box->setProperty("plateNo", keyCol >= 0 ? row.text(keyCol) : QString());
        box->setFixedWidth(boxWidth);
        // The name as it is: "&" marks no shortcut; too long, it is cut.
        const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box)
            + box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) + 4;
        // The text is elided to the box width minus the indicator, the label spacing and 4 pixels,
        // and never to less than 1 pixel.
        const QString shown = box->fontMetrics().elidedText(name, Qt::ElideRight, std::max(1, boxWidth - indicator));
        box->setText(QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
        flow_->addWidget(box);
        // Made while the dialog shows: its children were shown already.
        box->show();
    }

    const int flowWidth = FlowPanel1->width();
    // A rect 1 << 20 (1048576) high lets the flow place every box without a height limit. The
    // panel is then given at least 22 pixels of height.
    const int lastBottom = flow_->lastBottom(QRect(0, 0, flowWidth, 1 << 20));
    FlowPanel1->resize(flowWidth, std::max(lastBottom, 22));
    if (flow_->count() == 0)
        return;
    // For example, lastBottom 80 at scale 1 needs 135. The plate area of 225 − 100 = 125 is too
    // small, so the height becomes 100 + 135 = 235. The height is only ever raised here.
    const int needed = lastBottom + Scaled(55);
    const int plateArea = height() - pnlBottom->height();
    if (plateArea < needed)
        setFixedHeight(pnlBottom->height() + needed);
}

void TExportContentFrm::btnPathClick()
{
    // The suggested name is VelquoraData, filtered to zip files. If no chooser is set, the result
    // is empty and the click does nothing.
    const QString chosen = SaveDialogExcel
        ? SaveDialogExcel(this, QStringLiteral("VelquoraData"), QStringLiteral("压缩文件 (*.zip)"))
        : QString();
    if (chosen.isEmpty())
        return;
    if (QFileInfo::exists(chosen)) {
        // When the overwrite question returns true, the existing file must open for appending, or
        // the error is shown and the path is left unchanged.
        if (ShowMsgDialog(QStringLiteral("保存文件"), QStringLiteral("该文档已经存在，要覆盖吗?"), 3, kButtons, QString(),
                          0, QStringLiteral("0,1"))
            && !CanWritePackage(chosen)) {
            ErrorBox(QStringLiteral("文档已经打开，请关闭后再试！"));
            return;
        }
    } else if (!CanWritePackage(chosen)) {
        ErrorBox(QStringLiteral("文档已经打开，请关闭后再试！"));
        return;
    }
    editPath->setText(chosen);
}

void TExportContentFrm::mbtnokClick()
{
    // The outputs are cleared first, so after a failed check all three are empty. sPageListName
    // becomes "" because the list of names is empty.
    sPageListName.clear();
    sPageListKeys.clear();
    sPath.clear();
    QStringList names;
    // Names and keys are appended in step, so the same index refers to the same plate in both
    // lists.
    for (QCheckBox* box : plateBoxes()) {
        if (!box->isChecked())
            continue;
        names.append(box->property("plateName").toString());
        sPageListKeys.append(box->property("plateNo").toString());
    }
    // For example, checking "A" and "B" gives "A;B".
    sPageListName = names.join(QLatin1Char(';'));
    if (names.isEmpty()) {
        sPageListKeys.clear();
        ErrorBox(QStringLiteral("请选择导出页签！"));
        return;
    }
    // The edit is read-only, so the trimmed text is empty only when no path was accepted in
    // btnPathClick.
    const QString path = editPath->text().trimmed();
    if (path.isEmpty()) {
        ErrorBox(QStringLiteral("请选择保存路径文件名！"));
        return;
    }
    sPath = path;
    // accept() is reached only when at least one plate is checked and a path is set. The caller
    // reads sPageListName, sPageListKeys and sPath.
    accept();
}

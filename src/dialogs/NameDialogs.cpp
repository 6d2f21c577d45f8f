/*
 * Builds the shared one-line name dialog: a label and edit row, a grey hint, and Cancel and OK
 * buttons. The two subclasses only choose the button object names and the hint text. OK and Enter
 * in the edit both go through okClicked. It ignores a blank name, refuses a name already listed in
 * ClientDataSet1 with a notice and a cleared edit, and otherwise accepts. The edit's validator
 * removes any surrogate left unpaired, so a cut at the maximum length never leaves half a
 * character.
 */
#include "dialogs/NameDialogs.h"

#include "core/MessageSink.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

namespace {

// The edit cuts a paste at its maximum length by UTF-16 units, which may
// leave half of a character that needs two: the half goes.
class WholeCharacters final : public QValidator {
public:
    using QValidator::QValidator;
    // Walks the text and skips a high surrogate that is followed by a low one as a single pair.
    // Any other surrogate, whether a high one at the end or a stray low one, is removed, and the
    // cursor steps back if it was past it. Example: with a maximum length of 3, pasting "ab" plus
    // a two-unit emoji keeps "ab" and its high half; the half is removed and pos goes from 3 to 2.
    // The result is always Acceptable.
    State validate(QString& input, int& pos) const override
    {
        for (int i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            const bool pairedHigh = c.isHighSurrogate() && i + 1 < input.size() && input.at(i + 1).isLowSurrogate();
            if (pairedHigh) {
                ++i;
                continue;
            }
            if (c.isSurrogate()) {
                input.remove(i, 1);
                if (pos > i)
                    --pos;
                // The character after the removed one has moved into index i, so the loop looks at
                // i again.
                --i;
            }
        }
        return Acceptable;
    }
};

const QString kDuplicateName = QStringLiteral("页签名称已经存在，请勿添加重复的页签名称");

} // namespace

TNameEntryDialog::TNameEntryDialog(const QString& okName, const QString& cancelName, const QString& hint,
                                   QWidget* parent)
    : FramelessDialog(QSize(602, 261), parent)
{
    auto* root = new QVBoxLayout(body());
    root->setContentsMargins(40, 30, 40, 20);
    root->setSpacing(12);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    lbltitle = new QLabel(QStringLiteral("页签名称"), body());
    lbltitle->setObjectName(QStringLiteral("lbltitle"));
    lbltitle->setTextFormat(Qt::PlainText);
    lbledt1 = new QLineEdit(body());
    lbledt1->setObjectName(QStringLiteral("lbledt1"));
    lbledt1->setPlaceholderText(QStringLiteral("请输入..."));
    // The validator is a child of the edit and is deleted with it.
    lbledt1->setValidator(new WholeCharacters(lbledt1));
    lbledt1->setMinimumHeight(32);
    row->addWidget(lbltitle);
    row->addWidget(lbledt1, 1);
    root->addLayout(row);

    lbl1 = new QLabel(hint, body());
    lbl1->setObjectName(QStringLiteral("lbl1"));
    lbl1->setTextFormat(Qt::PlainText);
    lbl1->setWordWrap(true);
    QPalette hintPalette = lbl1->palette();
    hintPalette.setColor(QPalette::WindowText, QColor(153, 153, 153));
    lbl1->setPalette(hintPalette);
    root->addWidget(lbl1);
    root->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("取消"), body());
    // The subclass passes the object names, so each dialog keeps its own button names.
    cancel_->setObjectName(cancelName);
    ok_ = new QPushButton(QStringLiteral("确定"), body());
    ok_->setObjectName(okName);
    // The same size and no auto-default apply to both buttons.
    for (QPushButton* b : {cancel_, ok_}) {
        // Enter in the edit runs OK itself; no button takes it over.
        b->setAutoDefault(false);
        b->setMinimumSize(90, 30);
        buttons->addWidget(b);
    }
    root->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, &TNameEntryDialog::okClicked);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(lbledt1, &QLineEdit::returnPressed, this, &TNameEntryDialog::okClicked);
    lbledt1->setFocus();
}

void TNameEntryDialog::setTitle(const QString& title) { setWindowTitle(title); }
void TNameEntryDialog::setLabel(const QString& label) { lbltitle->setText(label); }
void TNameEntryDialog::setHint(const QString& hint) { lbl1->setText(hint); }
void TNameEntryDialog::setMaxLength(int utf16Units) { lbledt1->setMaxLength(utf16Units); }
void TNameEntryDialog::setText(const QString& text) { lbledt1->setText(text); }

bool TNameEntryDialog::nameTaken(const QString& name) const
{
    // Without a `name` column nothing counts as taken. Otherwise every visible row up to
    // RecordCount is compared to the exact text, untrimmed and case-sensitive, so "Work " does not
    // match "Work".
    const int col = ClientDataSet1.FieldIndex(QStringLiteral("name"));
    if (col < 0)
        return false;
    for (int i = 0, n = ClientDataSet1.RecordCount(); i < n; ++i) {
        if (ClientDataSet1.VisibleRow(i).text(col) == name)
            return true;
    }
    return false;
}

void TNameEntryDialog::okClicked()
{
    const QString name = lbledt1->text();
    // A blank or whitespace-only name leaves the dialog open with no message.
    if (name.trimmed().isEmpty())
        return;
    if (nameTaken(name)) {
        ShowMsg(kDuplicateName, 2);
        lbledt1->clear();
        // Focus is given back only when the edit can take it.
        if (lbledt1->isEnabled() && lbledt1->isVisible())
            lbledt1->setFocus();
        return;
    }
    accept();
}

TFrmAdd::TFrmAdd(QWidget* parent)
    : TNameEntryDialog(QStringLiteral("mbtnok"), QStringLiteral("mbtncancel"),
                       QStringLiteral("请使用中文，字母，数字，_，#，-，~ 填写!最多显示10个页签，内容不超过8个字符 "),
                       parent)
{
    setObjectName(QStringLiteral("TFrmAdd"));
    setWindowTitle(QStringLiteral("添加"));
    // These are aliases of the base buttons under the names each dialog's callers use.
    mbtnok = ok_;
    mbtncancel = cancel_;
}

TFrmchoiceNew::TFrmchoiceNew(QWidget* parent)
    : TNameEntryDialog(QStringLiteral("btnok"), QStringLiteral("btncancel"),
                       QStringLiteral("请使用中文，字母，数字，_，#，-，~ 填写!最多显示50个页签，内容不超过8个字符 "),
                       parent)
{
    setObjectName(QStringLiteral("TFrmchoiceNew"));
    btnok = ok_;
    btncancel = cancel_;
}

#pragma once

// THtmlEdit: the editable rich-text view of a reply. Its document holds
// exactly what a reply may hold: paragraphs, text directly in the body with
// line breaks, pictures, videos and separator lines. Any HTML given to it
// (a stored reply, a page, a paste) is read as that subset: other tags are
// dropped and their text kept, styles are not applied, nothing runs and
// nothing is fetched (a picture that is not a readable local file or a
// data: picture shows as an empty frame).
//
// Html reads the document back in the Windows spelling of a reply's body:
// "<BODY>" + items + "</BODY>", items ("<P>…</P>", a run of text with
// "<BR>", "<IMG …>", "<VIDEO …></VIDEO>", "<hr>") separated by CR LF, "&amp;",
// "&lt;", "&gt;" and "&nbsp;" in text, attributes in double quotes.
//
// The control watches the application's mouse presses (an event filter on
// the application while it exists): the first press anywhere clears the
// add page's placeholder, and a right press inside the editing area shows
// the control's menu instead of passing on.

#include <QString>
#include <QStringList>
#include <QTextEdit>

#include <functional>

class QIODevice;
class QMenu;
class QTextDocument;
class THtmlEdit;

// The add page's text, shown grey until the user first clicks or types.
inline const QString kReplyPlaceholder = QStringLiteral("请输入您的话术,500字以内...");

// Reading and writing a document in the reply subset.
namespace htmledit {
// Replaces the document's content by `html` (a page, a body or a fragment).
void LoadHtml(QTextDocument& doc, const QString& html);
// The document's body in the reply spelling, without "<BODY>"/"</BODY>".
QString BodyHtml(const QTextDocument& doc);
// The text: blocks and line breaks as CR LF; pictures and videos add nothing.
QString PlainText(const QTextDocument& doc);
// The sources of the pictures (IMG) or videos (VIDEO) in document order.
QStringList Sources(const QTextDocument& doc, bool videos);
// The point size of the font sizes 1 to 7 (any other size counts as 3).
double FontPointSize(int size);
} // namespace htmledit

// The editing commands (formats on the cursor and the control's slots).
class TEditCommands {
public:
    explicit TEditCommands(THtmlEdit& edit) : edit_(edit) {}
    void Bold();
    void Copy();
    void Cut();
    void Delete();
    void Indent();
    void InsertOrderedList();
    void Italic();
    void JustifyCenter();
    void JustifyFull();
    void JustifyLeft();
    void JustifyRight();
    void Outdent();
    void Paste();
    void Redo();
    void Removeformat();
    void SelectAll();
    void Underline();
    void Undo();
    void Unselect();
    // Opens a picture file dialog and inserts the chosen picture at the cursor.
    void InsertImage();
    void BackColor(const QColor& color);
    void ForeColor(const QColor& color);
    // One of the commands above by name ("Bold", "ForeColor", ...).
    void ExecCMD(const QString& command, const QVariant& value);
    // A separator line and a line break at the end of the document.
    void InsertLine();
    // A 320x240 video of type "video/" + videoType at the end of the
    // document; nothing when either is empty.
    void InsertVideo(const QString& videoPath, const QString& videoType);
    // A picture at the end of the document; nothing when targetFold is given.
    void InsertImage(const QString& imagePath, const QString& targetFold);

private:
    THtmlEdit& edit_;
};

class THtmlFont {
public:
    explicit THtmlFont(THtmlEdit& edit) : edit_(edit) {}
    void SetColor(const QColor& color);
    // Always the program's CJK face, whatever name is passed.
    void SetFontName(const QString& name);
    // 1 to 7, any other value as 3.
    void SetFontSize(int size);

private:
    THtmlEdit& edit_;
};

class TOperate {
public:
    explicit TOperate(THtmlEdit& edit) : edit_(edit) {}
    // Save and SaveAs write the document to a file the user picks; this
    // build has no printing, so the print commands do nothing.
    void Save();
    void SaveAs();
    void Print(bool preview);
    void PrintPreview();
    void PrintPageSetup();
    void Cut();
    void Copy();
    void Paste();
    void Undo();
    void Redo();
    void SelectAll();
    // Empties the document.
    void Clear();
    // Empties the document for a new reply.
    void NewFile();

private:
    THtmlEdit& edit_;
};

class THtmlEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit THtmlEdit(QWidget* parent = nullptr);
    ~THtmlEdit() override;

    // "<BODY>" + the body in the reply spelling + "</BODY>".
    QString Html() const;
    // Loads `html` in place of the document's content.
    void SetHtml(const QString& html);
    QString Text() const;
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool on) { setReadOnly(on); }

    // The rest of the stream as UTF-16 (two bytes a unit, an odd last byte
    // dropped), loaded in place of the document.
    void LoadFromStream(QIODevice& stream);
    bool LoadFromFile(const QString& fileName);
    // Html as UTF-16 little endian, without byte-order mark.
    void SaveToStream(QIODevice& stream) const;
    bool SaveToFile(const QString& fileName) const;
    void SetFocusToDoc();

    // The add page: the placeholder in grey until the first press or key.
    void ShowPlaceholderPage();
    bool PlaceholderShown() const { return placeholderShown_; }

    TEditCommands& EditCommands() { return editCommands_; }
    THtmlFont& HtmlFont() { return htmlFont_; }
    TOperate& Operate() { return operate_; }

    // The menu a right press inside the editing area shows.
    void setContextMenu(QMenu* menu) { contextMenu_ = menu; }
    QMenu* contextMenu() const { return contextMenu_; }

    // Mouse presses seen in the application since creation.
    int count = 0;

    // The local files the user put into the document while it was open, in
    // the order they came.
    const QStringList& insertedFiles() const { return insertedFiles_; }
    void recordInsertedFile(const QString& path);

    // Appends a picture (any source) or video as an object at the cursor.
    void insertPictureAtCursor(const QString& src);

    // The document position of the picture or video drawn at `viewportPos`,
    // -1 when there is none. A left click on one selects it, so that Delete
    // and Backspace remove it.
    int objectAt(const QPoint& viewportPos) const;

    // Opens a picture file dialog (tests replace it); the chosen paths.
    std::function<QStringList()> choosePictureFiles;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant loadResource(int type, const QUrl& name) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    friend class TOperate;
    void clearPlaceholderPage();
    void resetDocument();
    bool pressInsideEditingArea(QObject* window, const QPointF& windowPos) const;

    TEditCommands editCommands_;
    THtmlFont htmlFont_;
    TOperate operate_;
    QMenu* contextMenu_ = nullptr;
    QStringList insertedFiles_;
    bool placeholderShown_ = false;
};

#pragma once

// The reply editor ("添加话术内容" / "编辑话术内容"): the folder of a new
// reply, the label name and colour, the reply itself in a THtmlEdit
// (pictures, one video, emoticons, separator lines), the character counter
// and the content hotkey. OK hands the reply to the save (ReplyEditorSave);
// the save sets the result, or leaves the editor open when it refuses.

#include "core/LongWorkStop.h"
#include "core/Session.h"
#include "dialogs/FramelessDialog.h"

#include <QDateTime>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class MemTable;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;
class TEmoticonFrm;
class THtmlEdit;
class THtmlEditForm;
struct MediaAddress;

// The most pictures a reply holds, and its length the counter shows.
inline constexpr int kMaxReplyPictures = 20;
inline constexpr int kMaxReplyChars = 500;

// The save of the editor. Empty: OK leaves the editor open.
std::function<void(THtmlEditForm& form)>& ReplyEditorSave();

// The counter's length of a reply's text: UTF-16 units without CR, LF and
// TAB; the placeholder counts 0.
int ReplyTextLength(const QString& text);

// Where an emoticon picker of `pickerSize` goes: its left edge 10 pixels
// right of the editor's left edge, its bottom 2 pixels above the top of the
// emoticon button (all in screen coordinates).
QPoint EmoticonPickerTopLeft(const QPoint& editorTopLeft, int buttonTop, const QSize& pickerSize);

// Sources as the path lists show them: a file URL as its local path
// ("file:///tmp/a%20b.png" gives "/tmp/a b.png"), anything else as it is.
QStringList SourcesWithoutScheme(const QStringList& sources);

class THtmlEditForm : public FramelessDialog {
    Q_OBJECT
public:
    // `session` gives the library the reply is stored in and the signed-in
    // user; it outlives the editor.
    THtmlEditForm(TSession& session, QWidget* sender, const QString& contentNo, const QString& content,
                  const QString& contentPath, const QString& contentHtml, const QString& cSort, const QString& cFolderNo,
                  const QString& cFolderName, const QString& cPlateNo, const QString& cPlateName,
                  const QString& lableName, const QString& lableColor, const QString& hotKeys);
    ~THtmlEditForm() override;

    int LastSelectIndex = 0;
    QDateTime DTime;
    THtmlEdit* HtmlEdit1 = nullptr;
    QString fcontentNo, fcontenthtml, fcontent, fcontentpath;
    QString fplate, fplateNo, ffloder, ffloderNo;
    QString fLableName, fLableColor;
    QString fcsort;
    QString fhotKeys;
    bool ismodify = false;

    // Controls.
    QToolButton* minmaxBtn = nullptr;
    QWidget* pnl1 = nullptr;
    QWidget* pnlLabels = nullptr;
    QWidget* Panel3 = nullptr;
    QComboBox* MlSkinComboBox1 = nullptr;
    QWidget* Panel2 = nullptr;
    QLineEdit* edtLabel = nullptr;
    QWidget* pnlColorButton = nullptr;
    QList<QRadioButton*> radios;   // Radio1..Radio7
    QList<QToolButton*> swatches;  // btn1, MlSkinShape1, ... (Tag 1..7)
    QWidget* MlSkinPanel3 = nullptr;
    QToolButton* MlSkinButton2 = nullptr; // 表情包
    QToolButton* scButton1 = nullptr;     // 自定义表情包
    QToolButton* MlSkinButton1 = nullptr; // 添加图片
    QToolButton* MlSkinButton3 = nullptr; // 添加视频
    QToolButton* btnline = nullptr;       // 分段多次发送
    QToolButton* btnhotkey = nullptr;     // 设置快捷键
    QWidget* MlSkinPanel2 = nullptr;
    QWidget* pnlfoot = nullptr;
    QLabel* lbTextQty = nullptr;
    QLabel* labImgUpload = nullptr;
    QPushButton* btnchoice = nullptr;
    QPushButton* mbtnok = nullptr;
    QPushButton* mbtncancel = nullptr;
    QMenu* pmHtmlEdit = nullptr;
    QAction *N1 = nullptr, *N7 = nullptr, *N2 = nullptr, *x1 = nullptr, *N6 = nullptr, *N4 = nullptr, *N5 = nullptr;
    QTimer* Timer_TextQty = nullptr;

    // The open dialog (multiple files) with its filter; tests replace it.
    std::function<QStringList(const QString& filter)> dlgOpenImage;
    // The emoticon picker of a page (0 system, 1 custom), made once and
    // kept; tests replace it.
    std::function<TEmoticonFrm*(int page)> emoticonPicker;
    // Opens the settings window on a page (the hotkey dialog offers the
    // hotkey page when hotkeys are off).
    std::function<void(int page)> showSettingsPage;
    // The program's stop: the save's uploads end at the next file.
    const LongWorkStop* uploadStop = nullptr;

    // Folder list of a new reply.
    void FillFolderCombo();
    void SelectLabelColor(int index);
    void SyncColorRadios(int index);

    QStringList ListPictureSources() const;
    QStringList ListVideoSources() const;
    // The commands of the menu and the tool row.
    void Act_InsertImageExecute();
    void InsertVideoCommand();
    void ShowPicturePaths();
    void ShowVideoPaths();
    void InsertLineCommand();
    void OpenEmoticons(int page);
    void EmoticonSelected(const QString& sPath);
    void InsertPictureFile(const QString& path);
    void HotkeyButtonClick();
    void OkClick();
    void CancelClick();

    void Act_CopyExecute();
    void Act_CutExecute();
    void Act_PasteExecute();
    void Act_UndoExecute();
    void Act_RedoExecute();
    void Act_SelectAllExecute();
    void Act_IndentExecute();
    void Act_OutdentExecute();
    void Act_JustifyRightExecute();
    void Act_RemoveformatExecute();
    void Act_UnselectExecute();
    void Act_ExitExecute();
    void Act_SaveExecute();

    // The save (ReplySave.cpp): pictures made local, the limits, uploads,
    // then the reply added or updated. Sets the result, or leaves the editor
    // open with its document when it stops.
    void SaveContent();
    // After an update: the pictures the edit dropped are deleted from tmp
    // and removed from the server.
    void RemoveDroppedPictures(const QString& contentNo);
    // Data and web pictures become files in tmp; the document is normalised.
    bool PrepareDocumentForSave();
    // Pictures the save may read are copied into tmp.
    void CopyPicturesToTmp();
    // For each local picture and video source of the reply HTML `html`
    // (document order, each once): in edit mode the address its copy in tmp
    // came from when it is one of the stored reply's own; otherwise whether
    // it can be uploaded (listed in `readable` and a file the save may read).
    QList<MediaAddress> planMediaAddresses(const QString& html, const QStringList& readable) const;
    bool saving() const { return saving_; }

    // The counter.
    void RegisterChangeSink();
    void WMHtmlDocChanged();
    void Timer_TextQtyTimer();
    void toggleMaximized();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public:
    // Esc, the close button and Cancel do nothing while the save runs.
    void reject() override;

private:
    QString countText() const;
    void applyModeSizes();

    TSession& session_;
    bool shownOnce_ = false;
    bool sinkConnected_ = false;
    bool saving_ = false;
    bool hotkeyStored_ = false;
};

#pragma once

// The emoticon picker above the reply editor's tools: page 0 the system
// emoticons (the picture files of the emoji folder), page 1 the user's own
// ones (attachments of type "01E", at most 20, uploaded to and removed from
// the server). A chosen picture goes to SelEmoticonEvent as a file path and
// the picker hides; it also hides when it loses activation.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QAction;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QTimer;
class QToolButton;

// The most custom emoticons a user keeps.
inline constexpr int kMaxCustomEmoticons = 20;

// The system emoticon files of `folder`: "*.gif", "*.png", "*.jpg", "*.jpeg"
// in that order (by name within each), regular files only, at most `limit`.
QStringList SystemEmoticonFiles(const QString& folder, int limit = 2000);

// The boxes of the system page for a picker `pickerWidth` wide: the box
// side, the picture's side in it and the top margin of the grid.
struct SystemEmoticonGeometry {
    int box = 0;
    int picture = 0;
    int topMargin = 0;
};
SystemEmoticonGeometry SystemEmoticonGeometryFor(int pickerWidth, float dpiScale);

class TEmoticonFrm : public QWidget {
    Q_OBJECT
public:
    explicit TEmoticonFrm(QWidget* parent = nullptr);

    // Receives the chosen picture's path.
    std::function<void(const QString& sPath)> SelEmoticonEvent;
    // The files the user chose to upload (the open dialog; tests replace it).
    std::function<QStringList()> chooseFiles;

    // 0: system emoticons, 1: custom ones. Shows and loads that page.
    void setPage(int page);
    int page() const;

    void LoadSystemEmoticons();
    void RefreshCustomEmoticons();
    // The add tile's click: chooses files and uploads them in order.
    void AddCustomEmoticons();
    // A custom tile's click.
    void CustomEmoticonClicked(const QString& attachmentId);
    // N_Delete for a tile.
    void DeleteCustomEmoticon(const QString& attachmentId);
    int CountCustomEmoticons() const;
    // The attachment keys of the custom tiles, in order.
    QStringList customTileIds() const;

    QTabBar* Pag_Emoticon = nullptr;
    QStackedWidget* pages = nullptr;
    QScrollArea* Tab_SystemEmoticon = nullptr;
    QWidget* systemList = nullptr;
    QLabel* systemMessage = nullptr;
    QScrollArea* ScrollBox_CustomEmoticon = nullptr;
    QWidget* pan_CustomEmoticonList = nullptr;
    QLabel* img_Add = nullptr;
    QWidget* Shape1 = nullptr;
    QLabel* lbluploadfile = nullptr;
    QToolButton* btn_SystemEmoticon = nullptr;
    QToolButton* btn_CustomEmoticon = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N_Delete = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TEmoticonTile;
    void SystemEmoticonClicked(const QString& path);
    void AddCustomEmoticonImage(const QString& file, const QString& attachmentId);
    bool UploadCustomEmoticon(const QString& copiedFile, const QString& newName, const QString& extension);
    void EmoticonMouseEnter(QWidget* tile);
    void EmoticonMouseLeave(QWidget* tile);
    void showSystemMessage(const QString& text);
    QWidget* lastCustomTile() const;

    QString menuAttachmentId_;
};

/*
 * Maps each ButtonPicture through one table to an optional freedesktop name and a drawing file.
 * buttonIcon takes the theme's icon when the theme has that name and otherwise builds an icon from
 * the SVG resource; ownButtonIcon and toggleButtonIcon always use the SVGs. The resources are
 * registered on the first resource path asked for, before any QIcon reads a file.
 */
#include "widgets/ButtonPictures.h"

#include <QAbstractButton>

// Outside any namespace, as Q_INIT_RESOURCE requires: the drawings live in a
// static library's resources.
static void initWidgetResources()
{
    // The static local runs Q_INIT_RESOURCE once, even with threads, as C++ static initialisation
    // guarantees; done only holds that result.
    static const bool done = [] {
        Q_INIT_RESOURCE(widgets);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

struct PictureRow {
    ButtonPicture picture;
    const char* themeName; // freedesktop icon name, or nullptr
    const char* file;      // our drawing in :/widgets/pictures
};

// The standard names come from the freedesktop icon naming specification
// (and, for editing, minimising and pinning, the names the common themes use).
constexpr PictureRow kRows[] = {
    {ButtonPicture::ExpandCollapse, nullptr, "expand-collapse"},
    {ButtonPicture::Refresh, "view-refresh", "refresh"},
    {ButtonPicture::AddressSplit, nullptr, "address-split"},
    {ButtonPicture::WechatMultiOpen, nullptr, "wechat-multi"},
    {ButtonPicture::WecomMultiOpen, nullptr, "wecom-multi"},
    {ButtonPicture::NewFolder, "folder-new", "folder-new"},
    {ButtonPicture::NewReply, "document-new", "reply-new"},
    {ButtonPicture::Edit, "document-edit", "edit"},
    {ButtonPicture::Delete, "edit-delete", "delete"},
    {ButtonPicture::ImportExport, nullptr, "import-export"},
    {ButtonPicture::Attachments, nullptr, "attachments"},
    {ButtonPicture::Contact, nullptr, "contact"},
    {ButtonPicture::Dock, nullptr, "dock"},
    {ButtonPicture::Float, nullptr, "float"},
    {ButtonPicture::Settings, "preferences-system", "settings"},
    {ButtonPicture::Minimise, "window-minimize", "minimise"},
    {ButtonPicture::Close, "window-close", "close"},
    {ButtonPicture::CloseOnColour, nullptr, "close-light"},
    {ButtonPicture::Pin, "window-pin", "pin"},
    {ButtonPicture::Notices, nullptr, "notices"},
    {ButtonPicture::Send, nullptr, "send"},
    {ButtonPicture::Team, nullptr, "team"},
    {ButtonPicture::Personal, nullptr, "personal"},
    {ButtonPicture::Add, "list-add", "add"},
    {ButtonPicture::Down, "go-down", "go-down"},
    {ButtonPicture::Up, "go-up", "go-up"},
    {ButtonPicture::Back, "go-previous", "go-previous"},
    {ButtonPicture::Search, "edit-find", "search"},
    {ButtonPicture::Emoticon, nullptr, "emoticon"},
    {ButtonPicture::CustomEmoticon, nullptr, "emoticon-custom"},
    {ButtonPicture::Picture, nullptr, "picture"},
    {ButtonPicture::Video, nullptr, "video"},
    {ButtonPicture::Separator, nullptr, "separator"},
    {ButtonPicture::Hotkey, nullptr, "hotkey"},
    {ButtonPicture::Maximise, "window-maximize", "maximise"},
};

// Linear search over the table; kRows holds a single row per picture.
const PictureRow& rowOf(ButtonPicture picture)
{
    for (const PictureRow& row : kRows)
        if (row.picture == picture)
            return row;
    // A picture with no row gets the first row's names, the expand-collapse drawing.
    return kRows[0];
}

QString drawingPath(ButtonPicture picture)
{
    initWidgetResources();
    // Refresh, for example, gives ":/widgets/pictures/refresh.svg".
    return QStringLiteral(":/widgets/pictures/%1.svg").arg(QLatin1String(rowOf(picture).file));
}

} // namespace

QString themeIconName(ButtonPicture picture)
{
    const char* name = rowOf(picture).themeName;
    // A null name becomes an empty string, which buttonIcon takes as "no theme icon".
    return name ? QString::fromLatin1(name) : QString();
}

QIcon ownButtonIcon(ButtonPicture picture)
{
    // The SVG engine draws it afresh for every size and scale asked for.
    return QIcon(drawingPath(picture));
}

QIcon toggleButtonIcon(ButtonPicture on, ButtonPicture off)
{
    QIcon icon;
    // Off is shown while the button is unchecked, On while checked; an empty QSize makes each file
    // serve every size.
    icon.addFile(drawingPath(off), QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(drawingPath(on), QSize(), QIcon::Normal, QIcon::On);
    return icon;
}

QIcon buttonIcon(ButtonPicture picture)
{
    const QString name = themeIconName(picture);
    // Delete uses the theme's "edit-delete" when the theme has it; Team has no name, so it always
    // gets our drawing.
    if (!name.isEmpty() && QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return ownButtonIcon(picture);
}

void setButtonPicture(QAbstractButton* button, ButtonPicture picture, int logicalSize)
{
    if (!button)
        return;
    // The caption is cleared so only the icon shows; the tooltip is not touched.
    button->setText(QString());
    button->setIcon(buttonIcon(picture));
    // The icon is square, logicalSize by logicalSize, 16 unless given.
    button->setIconSize(QSize(logicalSize, logicalSize));
}

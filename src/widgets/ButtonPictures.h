#pragma once

// The pictures on the program's buttons: the desktop's icon theme where a
// standard icon name fits, otherwise (and whenever the theme has none, as
// on a bare X server or the offscreen platform) our own drawings. Ours are
// SVGs on a 24-pixel grid in one line style, sharp at 16 and 24 logical
// pixels and at every display scale.

#include <QIcon>
#include <QString>

class QAbstractButton;

enum class ButtonPicture {
    ExpandCollapse,
    Refresh,
    AddressSplit,
    WechatMultiOpen,
    WecomMultiOpen,
    NewFolder,
    NewReply,
    Edit,
    Delete,
    ImportExport,
    Attachments,
    Contact,
    Dock,
    Float,
    Settings,
    Minimise,
    Close,
    // Close in white, for a coloured title bar.
    CloseOnColour,
    Pin,
    Notices,
    Send,
    Team,
    Personal,
    Add,
    Down,
    Up,
    Back,
    Search,
    Emoticon,
    CustomEmoticon,
    Picture,
    Video,
    Separator,
    Hotkey,
    Maximise,
};

// Every picture, for tests that go through them all.
inline constexpr ButtonPicture kAllButtonPictures[] = {
    ButtonPicture::ExpandCollapse, ButtonPicture::Refresh,   ButtonPicture::AddressSplit, ButtonPicture::WechatMultiOpen,
    ButtonPicture::WecomMultiOpen, ButtonPicture::NewFolder, ButtonPicture::NewReply,     ButtonPicture::Edit,
    ButtonPicture::Delete,         ButtonPicture::ImportExport, ButtonPicture::Attachments, ButtonPicture::Contact,
    ButtonPicture::Dock,           ButtonPicture::Float,     ButtonPicture::Settings,     ButtonPicture::Minimise,
    ButtonPicture::Close,          ButtonPicture::CloseOnColour, ButtonPicture::Pin,       ButtonPicture::Notices,      ButtonPicture::Send,
    ButtonPicture::Team,           ButtonPicture::Personal,  ButtonPicture::Add,          ButtonPicture::Down,
    ButtonPicture::Up,             ButtonPicture::Back,      ButtonPicture::Search,
    ButtonPicture::Emoticon,       ButtonPicture::CustomEmoticon, ButtonPicture::Picture, ButtonPicture::Video,
    ButtonPicture::Separator,      ButtonPicture::Hotkey,    ButtonPicture::Maximise,
};

// The theme's icon of the picture's standard name, or ours.
QIcon buttonIcon(ButtonPicture picture);
// Always ours, whatever the theme holds.
QIcon ownButtonIcon(ButtonPicture picture);
// The freedesktop name looked up in the theme; empty when we draw it ourselves.
QString themeIconName(ButtonPicture picture);

// Gives a button the picture instead of a caption; its hint stays.
void setButtonPicture(QAbstractButton* button, ButtonPicture picture, int logicalSize = 16);

// Two of our drawings on a checkable button: `on` while it is pressed,
// `off` while not.
QIcon toggleButtonIcon(ButtonPicture on, ButtonPicture off);

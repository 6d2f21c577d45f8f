#pragma once

// Rich text of ours and text from elsewhere shown in it.
//
// Every rich-text document the program shows (reply previews and the like)
// is a ConfinedTextDocument: the only resources it reads are regular files
// inside TmpPath or EmojiPath, named by an absolute path or a file URL (the
// canonical path decides, so a symbolic link out of those folders is
// refused), and data: addresses, each up to kRichTextResourceMaxBytes. Any
// other reference (another scheme, a device, a fifo, /proc, a path outside,
// a relative path) gives nothing.
//
// Text that others wrote (the server, the library) and that ends up in a
// tooltip goes through PlainTextToolTip, so that Qt shows it as it is and
// never reads it as HTML.

#include <QByteArray>
#include <QString>
#include <QTextDocument>

class QUrl;

// The largest resource a document of ours reads (a file, or the decoded
// payload of a data: address).
inline constexpr qint64 kRichTextResourceMaxBytes = 16 * 1024 * 1024;

// The bytes of the resource `url` names, read as a ConfinedTextDocument reads
// it; empty when the reference is refused, unreadable or over the cap.
QByteArray ReadConfinedResource(const QUrl& url);

// A text document whose resources come only from ReadConfinedResource. A
// refused picture shows as an empty one-pixel picture (so that Qt does not try
// the name as a file of its own accord); a refused style sheet is left out.
// A program-wide resource provider is not consulted.
class ConfinedTextDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit ConfinedTextDocument(QObject* parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// A tooltip that shows `text` exactly as written (markup characters, blanks
// and line breaks kept) whatever it holds; "" stays "" (no tooltip).
QString PlainTextToolTip(const QString& text);

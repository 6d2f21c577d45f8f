// The clipboard watcher: an address copied from elsewhere is offered to the
// address splitter.

#include "mainwindow/Frmmaintamsel.h"

#include "core/Gcommon.h"
#include "platform/Platform.h"

namespace {

// Texts this long or longer are no address; the length is known before
// anything is scanned.
constexpr qsizetype kMinLength = 8;
constexpr qsizetype kMaxLength = 300;

// Words of Chinese addresses: province, city, district, town, road, street.
constexpr char16_t kAddressMarks[] = {u'省', u'市', u'区', u'镇', u'路', u'街'};

} // namespace

void TFrmmaintamsel::onClipboardChanged()
{
    if (phase_ == Phase::Stopping || phase_ == Phase::Stopped)
        return;
    // The send routines fill the clipboard themselves; on X11 the notice of
    // such a write may come after IsVQRSend was cleared, so what we own is
    // never an address to split either.
    if (sender_->IsVQRSend || !MonitorClipboard)
        return;
    platform::Clipboard& clipboard = platform::current().clipboard();
    if (clipboard.ownsClipboard())
        return;
    const QString text = clipboard.text();
    if (text.size() < kMinLength || text.size() >= kMaxLength)
        return;
    int marks = 0;
    for (const char16_t mark : kAddressMarks)
        if (text.contains(QChar(mark)))
            ++marks;
    if (marks >= 2)
        OpenAddressSplitter(text);
}

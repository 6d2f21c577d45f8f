#pragma once

// The browser views of the sign-in window, seen through the few things the
// window asks of them. The real views are Qt WebEngine views held by the
// browser program (dialogs/ChildQrView.h, webhost/WebQrView.h);
// tests put scripted views in their place to drive the window's timing.

#include <QString>

#include <functional>
#include <memory>

class QWidget;

class IQrView {
public:
    virtual ~IQrView() = default;

    // The view as a widget (owned by the parent it was made for).
    virtual QWidget* widget() = 0;

    // Starts loading an address ("about:blank" included).
    virtual void load(const QString& url) = 0;
    // Shows a page given as text.
    virtual void loadHtml(const QString& html) = 0;
    // The address shown, or being loaded since the last load(), in its fully
    // encoded form.
    virtual QString url() const = 0;
    // The last load has finished (successfully or not).
    virtual bool loadFinished() const = 0;
    // The page's current HTML, handed to `done` later on the main thread.
    // `done` is not called when the view goes away first; a page that does
    // not answer in time is answered as an empty page.
    virtual void fetchHtml(std::function<void(const QString&)> done) = 0;
    virtual void setZoomFactor(double factor) = 0;
    virtual double zoomFactor() const = 0;
    // Empties the HTTP cache of the views' browser profile.
    virtual void clearCache() = 0;

    // Called on the main thread for every address the view begins to load:
    // the page and what the page itself requests (pictures, scripts...).
    std::function<void(const QString& url)> onBeginLoad;
};

// Which of the sign-in window's two views is made.
enum class QrViewRole {
    Page,    // Wke_QRCode: the login platform's page
    Picture, // Wke_QRCode_Img: the QR picture alone
};

using QrViewFactory = std::function<IQrView*(QWidget* parent, QrViewRole role)>;

// Whether the views' windows are on a screen (not offscreen): only then do
// they have a window kind, and can the browser program's windows be
// embedded in the program's.
bool QrViewsOnAScreen();

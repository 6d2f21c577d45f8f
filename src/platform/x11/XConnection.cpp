#include "platform/x11/XConnection.h"

#include <QtGlobal>

#include <cstring>

namespace platform::x11 {

XConnection* XConnection::instance()
{
    static std::once_flag once;
    static std::unique_ptr<XConnection> shared;
    std::call_once(once, [] {
        int screenNumber = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
        if (!c || xcb_connection_has_error(c)) {
            if (c)
                xcb_disconnect(c);
            qWarning("velquora: no X server answers on DISPLAY=\"%s\"; the x11 backend needs an X11 session "
                     "(set VELQUORA_PLATFORM=sim for the in-memory desktop)",
                     qgetenv("DISPLAY").constData());
            return;
        }
        std::unique_ptr<XConnection> x(new XConnection);
        x->conn_ = c;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        x->screen_ = it.data;
        x->root_ = it.data ? it.data->root : 0;
        if (x->screen_) {
            x->helper_ = xcb_generate_id(c);
            const uint32_t mask = XCB_CW_EVENT_MASK;
            const uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, x->helper_, x->root_, -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, mask, values);
            xcb_flush(c);
        }
        shared = std::move(x);
    });
    return shared.get();
}

XConnection::~XConnection()
{
    if (conn_)
        xcb_disconnect(conn_);
}

xcb_atom_t XConnection::atom(const char* name)
{
    // Looked up without a copy of the name: the watches ask several times a tick.
    const QByteArray key = QByteArray::fromRawData(name, qsizetype(std::strlen(name)));
    {
        std::lock_guard lock(mutex_);
        auto it = atoms_.constFind(key);
        if (it != atoms_.constEnd())
            return it.value();
    }
    auto r = xreply(xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), nullptr));
    if (!r)
        return XCB_ATOM_NONE;
    std::lock_guard lock(mutex_);
    atoms_.insert(QByteArray(name), r->atom);
    return r->atom;
}

xcb_timestamp_t XConnection::serverTime()
{
    // Writing a property on our own window makes the server send a
    // PropertyNotify that carries its time. The event arrives on this
    // connection only; other threads do not read events from it. Requests
    // are checked where they are made, so an error found here is a request
    // someone left unchecked: it is reported, not dropped in silence.
    if (!conn_ || !helper_ || xcb_connection_has_error(conn_))
        return XCB_CURRENT_TIME;
    std::lock_guard lock(timeMutex_);
    const xcb_atom_t prop = XCB_ATOM_WM_NAME;
    xcb_generic_error_t* refused =
        xcb_request_check(conn_, xcb_change_property_checked(conn_, XCB_PROP_MODE_APPEND, helper_, prop,
                                                             XCB_ATOM_STRING, 8, 0, nullptr));
    if (refused) {
        std::free(refused);
        return XCB_CURRENT_TIME;
    }
    // The event was sent before the check's reply, so it is queued by now.
    for (int i = 0; i < 1000; ++i) {
        xcb_generic_event_t* e = xcb_poll_for_queued_event(conn_);
        if (!e)
            e = xcb_wait_for_event(conn_);
        if (!e)
            return XCB_CURRENT_TIME;
        takeEvent(e);
        const bool match = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
                           && reinterpret_cast<xcb_property_notify_event_t*>(e)->window == helper_;
        const xcb_timestamp_t t = match ? reinterpret_cast<xcb_property_notify_event_t*>(e)->time : 0;
        std::free(e);
        if (match)
            return t;
    }
    return XCB_CURRENT_TIME;
}

void XConnection::takeEvent(const xcb_generic_event_t* e)
{
    if (e->response_type == 0) {
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(e);
        qWarning("velquora: X error %d on an unchecked request (opcode %d.%d, resource 0x%x)", error->error_code,
                 error->major_code, error->minor_code, error->resource_id);
    }
    if ((e->response_type & 0x7f) == XCB_MAPPING_NOTIFY
        && reinterpret_cast<const xcb_mapping_notify_event_t*>(e)->request != XCB_MAPPING_POINTER)
        ++mappingChanges_;
}

quint64 XConnection::keyboardMappingChanges()
{
    std::lock_guard lock(timeMutex_);
    if (!conn_ || xcb_connection_has_error(conn_))
        return mappingChanges_;
    // Whatever xcb has read along with replies, and whatever waits on the
    // socket; never blocks.
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
        takeEvent(e);
        std::free(e);
    }
    return mappingChanges_;
}

} // namespace platform::x11

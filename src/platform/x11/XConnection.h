#pragma once

// The x11 backend's own connection to the X server; private to src/platform/x11.
// It is not Qt's connection, so queries can run on worker threads. xcb is
// thread-safe; the atom cache is guarded by its own mutex.

#include <xcb/xcb.h>

#include <QByteArray>
#include <QHash>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform::x11 {

class XConnection {
public:
    // The process-wide connection, opened on first use from DISPLAY; null
    // (with a warning naming DISPLAY and VELQUORA_PLATFORM) when no X server
    // answers.
    static XConnection* instance();

    ~XConnection();

    xcb_connection_t* conn() const { return conn_; }
    xcb_window_t root() const { return root_; }
    xcb_screen_t* screen() const { return screen_; }

    // The atom of `name`, interned once; XCB_ATOM_NONE when the server refuses.
    xcb_atom_t atom(const char* name);

    // The server's current time, read with a property change on a window of
    // our own (for _NET_ACTIVE_WINDOW and the like).
    xcb_timestamp_t serverTime();

    // A small unmapped window of our own (for server time and selections).
    xcb_window_t helperWindow() const { return helper_; }

    // How many keyboard mapping changes the server has announced to this
    // connection, counting every notice that arrived before the last reply
    // read on it. Events are read here and in serverTime only.
    quint64 keyboardMappingChanges();

private:
    XConnection() = default;
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t helper_ = 0;
    std::mutex mutex_;      // atoms_
    std::mutex timeMutex_;  // reading events: serverTime's wait, keyboardMappingChanges
    quint64 mappingChanges_ = 0; // under timeMutex_
    // Notes what an event read from the connection tells (under timeMutex_).
    void takeEvent(const xcb_generic_event_t* e);
    QHash<QByteArray, xcb_atom_t> atoms_;
};

// Owns a reply from xcb (freed with free()).
template <typename T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XReply<T> xreply(T* r)
{
    return XReply<T>(r, &std::free);
}

} // namespace platform::x11

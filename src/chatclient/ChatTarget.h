#pragma once

// The chat window the panel is attached to: written by the docking, read by
// every send path. The panel's library selection holds the one holder and
// lends it to them. Readers take a snapshot; writers replace or change the
// whole record under the holder's lock.

#include "data/ClientKind.h"
#include "platform/Windows.h"

#include <QString>

#include <functional>
#include <mutex>

struct targetinfo {
    ClientKind kind = ClientKind::None;   // client kind
    platform::WindowId parentHandle = 0;  // never used
    platform::WindowId hwnd = 0;          // the attached chat window; 0 none
    QString txthclass;                    // class of the client's input control
    int btnx = 0;                         // the point in the input box the send routines click
    int btny = 0;
    bool operator==(const targetinfo&) const = default;
};

class TTargetHolder {
public:
    targetinfo snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void set(const targetinfo& value)
    {
        update([&value](targetinfo& t) { t = value; });
    }
    void clearHwnd()
    {
        update([](targetinfo& t) { t.hwnd = 0; });
    }
    // Changes the record under the lock; the observer hears of the result
    // when it changed.
    void update(const std::function<void(targetinfo&)>& change)
    {
        targetinfo after;
        std::function<void(const targetinfo&)> observer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const targetinfo before = value_;
            change(value_);
            if (value_ == before)
                return;
            after = value_;
            observer = observer_;
        }
        if (observer)
            observer(after);
    }
    // Hears of every change (on the writer's thread, after the lock is
    // released). Tests journal the writes with it.
    void setObserver(std::function<void(const targetinfo&)> observer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observer_ = std::move(observer);
    }

private:
    mutable std::mutex mutex_;
    targetinfo value_;
    std::function<void(const targetinfo&)> observer_;
};

/*
 * Keeps at most one shared 4-byte block open, held in a function-local slot: CreateWxWorkMap opens
 * it anew and writes 0, CloseWxWorkMap drops it, and WxWorkMapView gives its address while it is
 * open.
 */
#include "mainwindow/WxWorkMap.h"

#include "platform/Platform.h"

#include <memory>

namespace {

std::unique_ptr<platform::SharedSlot>& slot()
{
    static std::unique_ptr<platform::SharedSlot> s;
    return s;
}

} // namespace

void CreateWxWorkMap()
{
    CloseWxWorkMap();
    std::unique_ptr<platform::SharedSlot> s = platform::current().newSharedSlot();
    // On any failure here the new slot is dropped, so no block stays open.
    if (!s->openOrCreate(WxWorkMapName, sizeof(std::uint32_t)) || !s->data() || s->size() < sizeof(std::uint32_t))
        return;
    *static_cast<volatile std::uint32_t*>(s->data()) = 0;
    slot() = std::move(s);
}

void CloseWxWorkMap()
{
    if (slot()) {
        slot()->close();
        slot().reset();
    }
}

volatile std::uint32_t* WxWorkMapView()
{
    return slot() ? static_cast<volatile std::uint32_t*>(slot()->data()) : nullptr;
}

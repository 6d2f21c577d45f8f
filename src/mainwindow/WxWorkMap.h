#pragma once

// The 4-byte block the helper launcher writes the started WeCom's process
// id into ("TolvaneWxWorkMap", shared with processes of the same user).

#include <QString>

#include <cstdint>

inline const QString WxWorkMapName = QStringLiteral("TolvaneWxWorkMap");

// Opens (or makes) the block and sets it to 0. When that fails the block
// stays closed and WxWorkMapView() gives nullptr. Main thread.
void CreateWxWorkMap();
// Closes the block when it is open.
void CloseWxWorkMap();
// The mapped value, nullptr while the block is not open.
volatile std::uint32_t* WxWorkMapView();

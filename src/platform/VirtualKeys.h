#pragma once

#include <Qt>

namespace platform {

// The Windows virtual-key code of a key our own widgets received (the
// Qt::Key of a QKeyEvent), for the keys Input types: letters, digits,
// F1 to F24, the navigation and editing keys, the modifiers, the OEM
// punctuation of a US layout. A digit or operator with the keypad flag is
// the keypad's key (96 to 111). 0 for any other key.
int VirtualKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers);

} // namespace platform

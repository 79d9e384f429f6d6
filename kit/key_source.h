// Where GetKey reads the sysop's keyboard: the local console unless a test scripts the
// keys. Both pointers always point at something callable.
#pragma once

#include <cstdint>

namespace kit {

using KeyPressedFn = bool (*)();
using ReadKeyFn = uint8_t (*)();

extern KeyPressedFn LocalKeyPressed;  // platform::console::KeyPressed by default
extern ReadKeyFn LocalReadKey;        // platform::console::ReadKey by default

// Puts the local console back as the keyboard.
void UseConsoleKeyboard();

}  // namespace kit

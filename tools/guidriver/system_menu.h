#pragma once
// Reads the items of another process's window's system menu.
#include "window_query.h"

// False when the menu could not be read (no hook library beside the driver, or the window's thread
// did not answer in time).
bool ReadSystemMenu(HWND hwnd, std::vector<MenuItem>& items);

#pragma once
#include <windows.h>

// Where an icon of cx × cy goes to sit in the middle of a client area (truncating toward zero).
inline POINT CenteredIconPosition(const RECT& client, int cx, int cy) {
    int width = client.right - client.left;
    int height = client.bottom - client.top;
    return POINT{(width - cx + 1) / 2, (height - cy + 1) / 2};
}

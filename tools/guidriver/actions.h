#pragma once
// What a user does to another process's window, delivered from outside.
#include <windows.h>

#include <string>

// A child control by its id, or a child button by its text (ignoring '&' and letter case).
HWND FindChildById(HWND window, int id);
HWND FindButtonByText(HWND window, const std::wstring& text);
bool CanBeClicked(HWND control);
// A user can type into or click in a top-level window only while it is visible and enabled
// (a modal box disables its owner).
bool AcceptsInput(HWND window);

// The control of the window's thread that has the keyboard focus, if it belongs to this window.
HWND FocusedControl(HWND window);

void PostClick(HWND button);
void PostSysCommand(HWND window, WPARAM command);
// Posts WM_COMMAND with the id, notification code 0 and no control, as a menu or accelerator gives it.
void PostCommand(HWND window, WORD id);
// Posts a key press and release to the control that has the keyboard focus in the window's thread
// (the window itself when none of its controls has it), so the dialog manager sees it as typed.
HWND PostKeyPress(HWND window, UINT vk);

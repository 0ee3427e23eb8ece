#pragma once
// Common-control wrappers.
#include "framework/wnd.h"

#include <commctrl.h>

// The progress bar; the dialog talks to it with PBM_ messages.
class CProgressCtrl : public CWnd {};

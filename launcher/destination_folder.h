#pragma once
#include "framework/cstring.h"

// The user's Downloads folder, else the Desktop, else "c:\temp".
CString DownloadBaseFolder();

// Base folder, "\", title, "\": where the files, the manifest and the log go.
CString DestinationFolder(const CString& base, const CString& title);

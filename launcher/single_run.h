#pragma once
// One run per destination folder: a start that finds a run of the same folder going on brings that
// run's window to the front and leaves, instead of deleting its log and downloading beside it.
#include "framework/cstring.h"

#include <windows.h>

#include <memory>
#include <type_traits>

// Name of the object, local to the user's session, that marks the runs of `destFolder`: "Local\" and
// a hash of the folder's path in upper case, so that spellings Windows takes for one folder give one
// name (an object's name cannot hold the path itself: no backslash, at most MAX_PATH characters).
CString SingleRunObjectName(const CString& destFolder);

// Held from construction to destruction by the first run of a folder: a small shared section under
// the folder's object name, whose existence is the mark and which holds the running process's id.
class SingleRunGuard {
public:
    explicit SingleRunGuard(const CString& destFolder);
    SingleRunGuard(const SingleRunGuard&) = delete;
    SingleRunGuard& operator=(const SingleRunGuard&) = delete;

    // True when another run of the folder went on when this guard was made. When the mark itself
    // cannot be made for another reason, the run goes on unguarded rather than not at all.
    bool AnotherRunGoesOn() const { return m_anotherRun; }
    // The id of the process that holds the mark; 0 while it has not written it yet, or when it
    // cannot be read.
    DWORD HolderProcessId() const;

private:
    struct CloseSection {
        void operator()(HANDLE handle) const { CloseHandle(handle); }
    };
    struct UnmapView {
        void operator()(void* view) const { UnmapViewOfFile(view); }
    };
    std::unique_ptr<std::remove_pointer_t<HANDLE>, CloseSection> m_section;
    std::unique_ptr<void, UnmapView> m_view;
    bool m_anotherRun = false;
};

// Brings the main window of the run that holds `guard`'s mark to the front: restored when it is
// minimised, and the box it shows, if any, activated. Waits up to `waitMs` for that run to show its
// window (a start that came a moment after the first one); does nothing more when none appears.
void BringRunToFront(const SingleRunGuard& guard, DWORD waitMs);

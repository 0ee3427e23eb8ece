/*
 * Supplies the tables and macros that route a window message to a C++ handler. BEGIN_MESSAGE_MAP
 * defines a class's static entry array and a map record that points to the base class's map
 * function. Each ON_ macro adds one entry whose dispatch is a capture-free lambda; it casts the
 * window back to the declaring class and calls the handler. CWnd::OnWndMsg walks these records
 * from the derived class upward, so a derived entry for a message shadows a base one.
 */
#pragma once
// Message maps: a static table per window class that binds window messages to handler members.
// Lookup walks from the most derived class's table to its bases'.
#include <windows.h>

class CWnd;

struct AFX_MSGMAP_ENTRY {
    UINT message;            // 0 ends the table
    UINT commandId;          // for WM_COMMAND entries: the command identifier
    LRESULT (*dispatch)(CWnd* wnd, WPARAM wParam, LPARAM lParam);
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                          \
protected:                                             \
    static const AFX_MSGMAP* GetThisMessageMap();      \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                              \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }       \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                       \
        typedef theClass ThisClass;                                                         \
        typedef baseClass TheBaseClass;                                                     \
        static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                                                   \
            {0, 0, nullptr}};                                                               \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, entries};   \
        return &messageMap;                                                                 \
    }

// Because the lambda captures nothing, it converts to the plain function pointer that the dispatch
// field needs. The cast assumes the window really is a ThisClass.
#define AFX_MSG_CALL(expr) [](CWnd* w, WPARAM wParam, LPARAM lParam) -> LRESULT { \
        (void)wParam; (void)lParam; ThisClass* self = static_cast<ThisClass*>(w); expr; }

#define ON_COMMAND(id, memberFxn) \
    {WM_COMMAND, static_cast<UINT>(id), AFX_MSG_CALL((self->*(&memberFxn))(); return 0)},
#define ON_WM_TIMER() \
    {WM_TIMER, 0, AFX_MSG_CALL(self->OnTimer(static_cast<UINT_PTR>(wParam)); return 0)},
#define ON_WM_SYSCOMMAND() \
    {WM_SYSCOMMAND, 0, AFX_MSG_CALL(self->OnSysCommand(static_cast<UINT>(wParam), lParam); return 0)},
#define ON_WM_PAINT() \
    {WM_PAINT, 0, AFX_MSG_CALL(self->OnPaint(); return 0)},
#define ON_WM_DESTROY() \
    {WM_DESTROY, 0, AFX_MSG_CALL(self->OnDestroy(); return 0)},
#define ON_WM_QUERYDRAGICON() \
    {WM_QUERYDRAGICON, 0, AFX_MSG_CALL(return reinterpret_cast<LRESULT>(self->OnQueryDragIcon()))},
#define ON_WM_ERASEBKGND() \
    {WM_ERASEBKGND, 0, AFX_MSG_CALL(CDC dc; dc.Attach(reinterpret_cast<HDC>(wParam)); \
        BOOL erased = self->OnEraseBkgnd(&dc); dc.Detach(); return erased)},

#pragma once
// Owners of the few kernel handles the driver opens.
#include <windows.h>

class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~ScopedHandle() {
        if (m_handle && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

class ScopedLibrary {
public:
    explicit ScopedLibrary(HMODULE module) : m_module(module) {}
    ~ScopedLibrary() {
        if (m_module) FreeLibrary(m_module);
    }
    ScopedLibrary(const ScopedLibrary&) = delete;
    ScopedLibrary& operator=(const ScopedLibrary&) = delete;
    HMODULE get() const { return m_module; }

private:
    HMODULE m_module;
};

class ScopedHook {
public:
    explicit ScopedHook(HHOOK hook) : m_hook(hook) {}
    ~ScopedHook() {
        if (m_hook) UnhookWindowsHookEx(m_hook);
    }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;
    explicit operator bool() const { return m_hook != nullptr; }

private:
    HHOOK m_hook;
};

class ScopedView {
public:
    explicit ScopedView(void* view) : m_view(view) {}
    ~ScopedView() {
        if (m_view) UnmapViewOfFile(m_view);
    }
    ScopedView(const ScopedView&) = delete;
    ScopedView& operator=(const ScopedView&) = delete;
    const BYTE* get() const { return static_cast<const BYTE*>(m_view); }

private:
    void* m_view;
};

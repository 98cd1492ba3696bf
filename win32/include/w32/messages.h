#ifndef QX_W32_MESSAGES_H
#define QX_W32_MESSAGES_H

// Windows and their messages, as far as a hidden window with a message loop
// of its own needs them, and the device-change notifications sent to it.
#include <w32/module.h>
#include <w32/types.h>

typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef PVOID HDEVNOTIFY;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

#define WM_NULL 0x0000u
#define WM_DESTROY 0x0002u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_NCDESTROY 0x0082u
#define WM_DEVICECHANGE 0x0219u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

#define WS_EX_APPWINDOW 0x00040000u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000u
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004u

#ifdef __cplusplus
extern "C" {
#endif

// Makes a window of the predefined class "Static" (any case; other classes
// fail with ERROR_CLASS_DOES_NOT_EXIST) that belongs to the calling thread.
// Only top-level windows (no parent); windows are never shown here, whatever
// the style.
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam);

// Sends WM_DESTROY and then WM_NCDESTROY to the window and ends it; the
// messages still posted to it are dropped. Only the window's own thread may
// destroy it (ERROR_ACCESS_DENIED otherwise).
BOOL WINAPI DestroyWindow(HWND hWnd);

// The calling thread's message loop. Messages sent to its windows from other
// threads are handed to their window procedures inside the call; then the
// first posted message that fits the filter (hWnd, or any window when NULL;
// the range, or every message when both are 0) is returned: 1, or 0 for
// WM_QUIT, which comes once the posted messages that fit have been taken,
// whatever the filter's range and window. GetMessageA waits for one;
// PeekMessageA returns FALSE at once when none is there and takes it out only
// with PM_REMOVE. A filter window that does not exist (any more) or belongs
// to another thread gives -1 (PeekMessageA: FALSE) with
// ERROR_INVALID_WINDOW_HANDLE.
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg);

// Hands a message taken by GetMessageA to its window's procedure and returns
// what that gives; 0 for a message without a window.
LRESULT WINAPI DispatchMessageA(const MSG* lpMsg);

// Puts a message at the end of the window's thread's queue, from any thread.
// A window that does not exist gives ERROR_INVALID_WINDOW_HANDLE; a queue
// holding 10000 messages already gives ERROR_NOT_ENOUGH_QUOTA.
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Calls the window's procedure: at once on the window's own thread, else
// inside that thread's GetMessageA or PeekMessageA, waiting for it there. 0
// when the window does not exist or ends before the message is handled.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// The default processing: WM_CLOSE destroys the window; every other message
// is answered with 0.
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Asks the calling thread's message loop to end: its GetMessageA returns 0
// with WM_QUIT and nExitCode once the posted messages have been taken.
void WINAPI PostQuitMessage(int nExitCode);

// Registers a window (DEVICE_NOTIFY_WINDOW_HANDLE) for the device-interface
// notifications that NotificationFilter, a DEV_BROADCAST_DEVICEINTERFACE_W
// (dbt.h) of at least 32 bytes, asks for: the arrivals and removals of its
// class, or of every class with DEVICE_NOTIFY_ALL_INTERFACE_CLASSES. They
// come as WM_DEVICECHANGE, sent to the window. A filter of another device
// type fails with ERROR_INVALID_DATA, a window that does not exist with
// ERROR_INVALID_PARAMETER.
HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter,
                                              DWORD Flags);
BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle);

#ifdef __cplusplus
}
#endif

#endif

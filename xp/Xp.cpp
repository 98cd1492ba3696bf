#include "xp/Xp.h"

#include "xp/XpStartupOrder.h"
#include "xp/windows/XpEventWindows.h"
#include "xp/windows/XpGlobalEventsWindows.h"
#include "xp/windows/XpLogWindows.h"
#include "xp/windows/XpMutexWindows.h"
#include "xp/windows/XpNetworkWindows.h"
#include "xp/windows/XpPipeConnectionWindows.h"
#include "xp/windows/XpPipeListenerWindows.h"
#include "xp/windows/XpThreadWindows.h"

// Built before, and destroyed after, every other static object of the
// library, whatever the order in which the linker meets the files.
Xp Xp::instance_ QX_STARTUP_ORDER(QX_STARTUP_XP);

Xp* Xp::Instance() { return &instance_; }

// The members are built in the order of their declaration: the log, then
// the network object.
Xp::Xp() : log_(new XpLogWindows()), network_(new XpNetworkWindows()) {}

Xp::~Xp()
{
    // Cleared so that code run after the platform object has gone (which
    // no object of the library should be) finds no object rather than a
    // deleted one.
    delete log_;
    log_ = nullptr;
    delete network_;
    network_ = nullptr;
}

IXpPipeConnection* Xp::NewPipeConnection() { return new XpPipeConnectionWindows(); }

IXpPipeListener* Xp::NewPipeListener() { return new XpPipeListenerWindows(); }

IXpThread* Xp::NewThread() { return new XpThreadWindows(); }

IXpMutex* Xp::NewMutex() { return new XpMutexWindows(); }

IXpEvent* Xp::NewEvent() { return new XpEventWindows(); }

IXpGlobalEvents* Xp::NewGlobalEvents() { return new XpGlobalEventsWindows(); }

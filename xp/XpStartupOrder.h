#ifndef QX_XP_XPSTARTUPORDER_H
#define QX_XP_XPSTARTUPORDER_H

// The order in which the program's static objects are built before main and
// destroyed after it, in one place.
//
// The objects of the device library call each other from their constructors
// and destructors (the watcher registry makes its mutexes and threads through
// Xp's factories), so each must exist before the objects that use it and be
// destroyed after them. C++ leaves the order of files to the linker; the
// toolchains we build with (g++ and clang on ELF, g++ on mingw-w64 PE) sort
// static initialisers by init_priority instead, whatever the link order:
// lower numbers are built first, and every object is destroyed in the reverse
// order of its construction. Priorities up to 100 are the compiler's own;
// objects without one (the converter's globals, the test framework's) come
// after every numbered one.
//
// Start-up:
//   1. the standard library's own objects (built before any of ours)
//   2. Xp, with its log and then its network object  QX_STARTUP_XP
//   3. the watcher registry, which uses Xp           QX_STARTUP_WATCHER_REGISTRY
//   4. the default-property table                    QX_STARTUP_DEFAULT_PROPERTY_TABLE
//   5. the converter's option variables, input name and option table (no
//      priority: after all of the above)
// Exit runs the same list backwards: the converter's globals, the
// default-property table (the only table that owns anything), the watcher
// registry, and Xp last, which deletes its log and then its network object.
//
// The IO-configuration and capability-name tables are not on the list: they
// are constant data, complete before any code of the program runs, so no
// constructor builds them and nothing destroys them.
//
// The gaps between the numbers leave room for objects that must fall between
// two of these.
//
// The library is a static archive: the linker takes an object's file only
// when the program names something in it. A program that must carry these
// objects without naming them (as the converter carries Xp, the registry and
// the tables) links the archive whole: qx_link_device_library in
// cmake/QxProgram.cmake.
#define QX_STARTUP_XP 1000
#define QX_STARTUP_WATCHER_REGISTRY 2000
#define QX_STARTUP_DEFAULT_PROPERTY_TABLE 3200

// Put on the definition of a namespace-scope object (or static data member):
//   Registry registry QX_STARTUP_ORDER(QX_STARTUP_WATCHER_REGISTRY);
#define QX_STARTUP_ORDER(slot) __attribute__((init_priority(slot)))

#endif

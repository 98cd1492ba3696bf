#ifndef QX_W32_HANDLETABLE_H
#define QX_W32_HANDLETABLE_H

#include "KernelObject.h"

#include <cstddef>
#include <memory>

namespace w32 {

// The process's handles. Each value is handed out once only (a counter in
// steps of 4, never 0 and never INVALID_HANDLE_VALUE), so a handle that has
// been closed names nothing ever again and fails every call that gets it.
class HandleTable {
public:
    // Enters object and returns its new handle. Throws std::bad_alloc.
    static HANDLE Insert(std::shared_ptr<KernelObject> object);

    // The object named by handle; null with ERROR_INVALID_HANDLE if none.
    static std::shared_ptr<KernelObject> Lookup(HANDLE handle);

    // The object named by handle if it is a T; null with ERROR_INVALID_HANDLE
    // otherwise.
    template <class T>
    static std::shared_ptr<T> LookupAs(HANDLE handle);

    // Takes handle out of the table and returns its object; null with
    // ERROR_INVALID_HANDLE if the handle names nothing.
    static std::shared_ptr<KernelObject> Remove(HANDLE handle);

    // Handles open now.
    static std::size_t Count();

private:
    static std::shared_ptr<KernelObject> Find(HANDLE handle, bool remove);
};

template <class T>
std::shared_ptr<T> HandleTable::LookupAs(HANDLE handle)
{
    auto object = std::dynamic_pointer_cast<T>(Lookup(handle));
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace w32

#endif

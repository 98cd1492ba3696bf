#include "HandleTable.h"

#include "LastError.h"

#include <w32sim/w32sim.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace w32 {

namespace {

struct Table {
    std::mutex mutex;
    std::uintptr_t next = 4;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

// Made on first use and never destroyed: handles are closed by objects that
// end after main has returned.
Table& TheTable()
{
    static Table* table = new Table;
    return *table;
}

std::uintptr_t Key(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object)
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    const std::uintptr_t key = table.next;
    table.objects.emplace(key, std::move(object));
    table.next += 4;
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<KernelObject> HandleTable::Lookup(HANDLE handle) { return Find(handle, false); }

std::shared_ptr<KernelObject> HandleTable::Remove(HANDLE handle) { return Find(handle, true); }

std::shared_ptr<KernelObject> HandleTable::Find(HANDLE handle, bool remove)
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.objects.find(Key(handle));
    if (it == table.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!remove) return it->second;
    std::shared_ptr<KernelObject> object = std::move(it->second);
    table.objects.erase(it);
    return object;
}

std::size_t HandleTable::Count()
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    return table.objects.size();
}

}  // namespace w32

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    std::shared_ptr<w32::KernelObject> object = w32::HandleTable::Remove(hObject);
    if (!object) return FALSE;
    object->HandleClosed();
    return TRUE;
}

namespace w32sim {

std::size_t OpenHandleCount() { return w32::HandleTable::Count(); }

}  // namespace w32sim

// A program for the start-up order test: static objects at the places of the
// library's own (and one without a priority, as the converter's globals
// are) say whether the platform object exists when each is built and
// destroyed. This file comes first on the link line, before the library that
// defines Xp, so link order alone would build these objects first.
//
// The two objects just around Xp's place also watch what Xp allocates and
// frees while it is built and destroyed (this program's operator new and
// delete take note between them), to tell in which order the log and the
// network object come and go.
#include "xp/Xp.h"
#include "xp/XpStartupOrder.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// The blocks allocated or freed while noting is on; nothing but Xp runs then.
constexpr int kMaxNoted = 64;
struct Noted {
    bool on = false;
    int count = 0;
    const void* blocks[kMaxNoted] = {};
    // Takes the block's address only, never its bytes: a pointer to const
    // would tell the compiler that the (still uninitialised) block is read.
    void Note(void* block)
    {
        if (on && count < kMaxNoted) blocks[count++] = block;
    }
    int IndexOf(const void* block) const
    {
        for (int i = 0; i < count; ++i)
            if (blocks[i] == block) return i;
        return -1;
    }
    // Which of the two objects came first, as text.
    const char* Order(const void* log, const void* network) const
    {
        const int l = IndexOf(log), n = IndexOf(network);
        if (l < 0 || n < 0) return "not both seen";
        return l < n ? "the log, then the network object" : "the network object, then the log";
    }
};
// Static storage is zeroed before any constructor runs, so these are usable
// from the first allocation on.
Noted made;
Noted freed;
const void* xpLog = nullptr;
const void* xpNetwork = nullptr;

// Whether Xp is usable now. Xp's pointers are zero before its constructor
// has run (static storage starts zeroed) and are cleared by its destructor,
// so the answer also shows an Xp built too late or destroyed too early.
// Only the probe just before Xp does not look: there is no Xp yet when it is
// built, nor any more when it is destroyed.
const char* XpState()
{
    const Xp* xp = Xp::Instance();
    if (xp->Log() && xp->Network()) return "Xp ready";
    return xp->Log() || xp->Network() ? "Xp half made" : "Xp missing";
}

class Probe {
public:
    explicit Probe(const char* place, bool looksAtXp = true) : place_(place), looks_(looksAtXp)
    {
        Report("up");
    }
    ~Probe() { Report("down"); }

private:
    void Report(const char* way) const
    {
        if (looks_)
            std::printf("%s %s: %s\n", way, place_, XpState());
        else
            std::printf("%s %s\n", way, place_);
        std::fflush(stdout);
    }

    const char* place_;
    bool looks_;
};

// Just before Xp: built before it, destroyed after it.
class BeforeXp : public Probe {
public:
    BeforeXp() : Probe("before Xp", false) { made.on = true; }
    ~BeforeXp()
    {
        freed.on = false;
        std::printf("Xp deleted %s\n", freed.Order(xpLog, xpNetwork));
    }
};

// Just after Xp: built after it, destroyed before it.
class AfterXp : public Probe {
public:
    AfterXp() : Probe("just after Xp")
    {
        made.on = false;
        xpLog = Xp::Instance()->Log();
        xpNetwork = Xp::Instance()->Network();
        std::printf("Xp made %s\n", made.Order(xpLog, xpNetwork));
    }
    ~AfterXp() { freed.on = true; }
};

BeforeXp beforeXp QX_STARTUP_ORDER(QX_STARTUP_XP - 1);
AfterXp afterXp QX_STARTUP_ORDER(QX_STARTUP_XP + 1);
Probe plain("without a priority");
Probe table QX_STARTUP_ORDER(QX_STARTUP_DEFAULT_PROPERTY_TABLE)(
    "at the default-property table's place");
Probe registry QX_STARTUP_ORDER(QX_STARTUP_WATCHER_REGISTRY)("at the watcher registry's place");

}  // namespace

void* operator new(std::size_t size)
{
    void* block = std::malloc(size > 0 ? size : 1);
    if (!block) throw std::bad_alloc();
    made.Note(block);
    return block;
}

void operator delete(void* block) noexcept
{
    if (block) freed.Note(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

int main()
{
    std::printf("main\n");
    std::fflush(stdout);
    return 0;
}

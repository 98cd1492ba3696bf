#ifndef QX_XP_IINTERFACE_H
#define QX_XP_IINTERFACE_H

// Root of every platform interface: whoever holds a platform object deletes
// it through this virtual destructor, whatever its class.
class IInterface {
public:
    virtual ~IInterface() {}
};

#endif

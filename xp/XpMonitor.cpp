#include "xp/XpMonitor.h"

#include "xp/Xp.h"

XpMonitor::XpMonitor()
    : mutex_(Xp::Instance()->NewMutex()), changed_(Xp::Instance()->NewEvent()), status_(QXAPI_OK)
{
    status_ = mutex_->Create();
    const QxStatus event = changed_->Create(true);
    if (status_ == QXAPI_OK) status_ = event;
}

XpMonitor::~XpMonitor()
{
    changed_->Close();
    delete changed_;
    mutex_->Close();
    delete mutex_;
}

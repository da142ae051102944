// The thread of a listening endpoint (see ZRServiceThread.h).
#include "ZRServiceThread.h"

// Keeps a settings name and an identifier on top of ZRThread; a null or empty name becomes the
// default text, and execution returns 0 at once.
ZRServiceThread::ZRServiceThread(int32_t identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_Name(name && *name ? name : "Ova Application"), m_iIdentifier(identifier) {}

ZRServiceThread::~ZRServiceThread() = default;
uint32_t ZRServiceThread::OverridableExecution() { return 0; }
void ZRServiceThread::OverridableTimeOut() {}

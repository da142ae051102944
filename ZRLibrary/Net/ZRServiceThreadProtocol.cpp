// Listener threads with an access restriction (see ZRServiceThreadProtocol.h).
#include "ZRServiceThreadProtocol.h"

// Adds one stored text to the service thread: the setter copies it and takes null as empty, and
// the getter's pointer holds only until the next set or the object's end. Execution here returns 0
// at once.
ZRServiceThreadProtocol::ZRServiceThreadProtocol(int32_t identifier, const char* name, ZRThreadManager* manager,
                                                 bool autoDelete)
    : ZRServiceThread(identifier, name, manager, autoDelete) {}

ZRServiceThreadProtocol::~ZRServiceThreadProtocol() = default;
uint32_t ZRServiceThreadProtocol::OverridableExecution() { return 0; }
void ZRServiceThreadProtocol::OverridableTimeOut() {}
void ZRServiceThreadProtocol::SetAccessRestriction(const char* text) { m_AccessRestriction = text ? text : ""; }
const char* ZRServiceThreadProtocol::GetAccessRestriction() const { return m_AccessRestriction.c_str(); }

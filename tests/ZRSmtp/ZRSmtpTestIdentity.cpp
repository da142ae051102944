// The SMTP program's identity for its tests: the classes behave as they do
// in ZRSmtp (change-event owner, counter family, host tables).
#include "ZRProgramIdentity.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentitySmtp;

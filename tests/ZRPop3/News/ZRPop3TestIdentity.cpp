// The mail-access program's identity for its tests: the classes behave as
// they do in ZRPop3 (change-event owner, counter family, host tables).
#include "ZRProgramIdentity.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityPop3;

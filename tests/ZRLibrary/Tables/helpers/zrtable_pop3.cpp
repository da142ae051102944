// Table helper with the identity kZRIdentityPop3 (see zrtable_peer.h).
#include "ZRProgramIdentity.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityPop3;

#include "zrtable_peer.h"

// Table helper with the identity kZRIdentitySmtp (see zrtable_peer.h).
#include "ZRProgramIdentity.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentitySmtp;

#include "zrtable_peer.h"

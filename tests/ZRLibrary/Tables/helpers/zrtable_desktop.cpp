// Table helper with the identity kZRIdentityWinMail (see zrtable_peer.h).
#include "ZRProgramIdentity.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityWinMail;

#include "zrtable_peer.h"

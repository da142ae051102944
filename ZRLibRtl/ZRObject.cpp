#include "ZRObject.h"

// Out of line, so the type's vtable lives once, in this library.
ZRObject::~ZRObject() = default;

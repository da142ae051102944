// POST of the NNTP session (see ZRThreadNews.h).
#include "ZRThreadNews.h"

bool ZRThreadNews::PostResponse(std::string_view) { return Reply(76); }

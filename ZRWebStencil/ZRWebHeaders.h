// The header lines every answer of the web front end carries, whoever
// writes it (a page's response, the extension's own error pages).
#pragma once

// Each line ends in CR LF.
inline constexpr const char kZRWebStandardHeaders[] =
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: SAMEORIGIN\r\n"
    "Referrer-Policy: same-origin\r\n";

// "404 Not Found" for 404: the status line of a code (codes the web front
// end sends; others get "Status").
const char* ZRWebStatusText(int code);

// True when the text may stand in a header line: no CR, LF or NUL.
bool ZRWebHeaderTextOk(const char* text);

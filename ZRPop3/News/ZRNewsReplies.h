// The numbered reply lines of the NNTP session: the built-in text of each
// number, replaced by an administrator's text from the reply table
// (ZRMessagesTable) when its conversions match. Every text ends in CR LF.
//
// Pure lookup; thread-safe.
#pragma once

// The format of reply number (the table's text, else the built-in one);
// ".\r\n" for a number the session does not know.
const char* ZRNewsReplyFormat(int number);
// The built-in text alone (null for an unknown number).
const char* ZRNewsReplyBuiltIn(int number);

// ZRHttpUpload: the files a browser uploads with a "multipart/form-data"
// form (RFC 7578), for a message being composed in web mail.
//
// Split reads the body as RFC 2046 says: its first line is the delimiter
// ("--" and the boundary text); each part ends at CR LF followed by the
// delimiter, which is also how the closing delimiter ("--<boundary>--")
// ends the last part. A part's header lines end at its first empty line;
// "Content-Disposition: form-data" with a "filename" parameter (plain or
// RFC 2231, read by ZRMimeParameter) makes it a file, "Content-Type" gives
// its type, else "application/octet-stream" (never the type of the part
// before). Parts without a file name (plain fields) are left out, and so
// is a last part whose delimiter never comes. A body that does not start
// with "--" has no parts.
//
// FileName reduces a client's name to one safe component: the text after
// its last '/' or '\' (browsers on Windows send the whole path), with
// control characters, '"' and '\' refused; ".", "..", a leading '.' and a
// name ending in ".b64" (the name of a prepared part, which the composer
// would insert as it stands) are refused ("").
//
// Store writes each file of a body into a folder as <name> (replacing an
// earlier upload of that name: the later one wins) and its prepared
// attachment part <name>.b64 (ZREncodeMessagePart: the part's header and
// the bytes in base64), both 0660, which the composer of web mail inserts;
// the parts staged in the folder stay within a bound (the largest message
// that may be sent).
//
// Pure but for Store, which writes files; thread-safe. Bounds: the body is
// what the web server let through (its size limit).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ZRHttpUploadPart {
  std::string fileName;     // as the client sent it
  std::string contentType;  // "type/subtype", "application/octet-stream" by default
  std::string_view data;    // into the body
};

class ZRHttpUpload {
 public:
  static std::vector<ZRHttpUploadPart> Split(std::string_view body);
  // The value of the body's first plain field of that name ("" when none):
  // the anti-forgery token an upload form carries.
  static std::string Field(std::string_view body, std::string_view name);
  static std::string FileName(std::string_view clientName);
  // The number of files stored; refused names, files that cannot be
  // written and files that would take the staged parts of the folder past
  // bound bytes (0: no bound) are skipped (and logged).
  static int Store(const std::string& folder, std::string_view body, uint64_t bound = 0);
  // The bytes of the prepared parts (*.b64) staged in the folder.
  static uint64_t Staged(const std::string& folder);
};

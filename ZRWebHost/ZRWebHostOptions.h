// ZRWebHostOptions: the web host's command line.
//
//   ZRWebHost [-socket <where>] [-pages <folder>] [-threads <n>] [-user <name>]
//
// -socket: a Unix socket path (made 0660; its folder, when the host makes
//   it, is the web user's with the web server's group "www-data", 02750;
//   started by root, a path in a folder that others than root and the web
//   user can change is refused, and root acts only where the whole way is
//   root's alone: below anything the web user can change, the web user
//   makes the socket itself), or
//   "127.0.0.1:<port>" (port 0: one the kernel picks); default: the socket
//   the service manager passed ($LISTEN_FDS), else
//   <sysroot>/run/quillmere-web/zrweb.sock.
// -pages: the page folder (default: ZRWebPages beside the program).
// -threads: request threads, 1 to 256 (default 8).
// -user: the account a host started as root serves as (default
//   "quillmere-web"); ignored when not started as root.
// -help (also -h, -?): the usage on stdout; the host does not start.
// Words may start with '-' or '/'; anything else is refused.
#pragma once

#include <string>

struct ZRWebHostOptions {
  std::string socket;
  std::string pages;
  int threads = 8;
  std::string user = "quillmere-web";
  bool help = false;

  // False with the reason for a word or value that is refused. A help word
  // sets help and ends the parse.
  bool Parse(int argc, char** argv, std::string* error);
};

// The usage lines, each ending in a new line.
extern const char kZRWebHostUsage[];

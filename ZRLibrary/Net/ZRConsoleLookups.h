// ZRConsoleLookups: the host-name and DNS look-ups the service programs'
// consoles print:
//
//   Lookup      one DNS query of any type against a chosen server
//               ("-lookup server type item");
//   RealName    a host's name servers, address, reverse name and its
//               address again ("-realname host");
//   HostName    the name of an address ("Host Name for : <a> = <n>");
//   HostLocality the address of a name through the program's host-name
//               cache ("Host Name '<h>' is [<a>]"), with reverse the name
//               found for it, then whether the word names this machine and
//               whether it is a local domain (ZRLocalIdentity.h).
//
// Each prints what it found on stdout (lines end in CR LF) and returns the
// program's exit code: 0 when something was found, 1 when not, with a line
// on stderr saying what was not found. The settings
// must have been read (HostLocality). The console holds one thread;
// nothing is kept between calls.
#pragma once

namespace ZRConsoleLookups {

int Lookup(const char* server, const char* type, const char* item);
int RealName(const char* host);
int HostName(const char* address);
int HostLocality(const char* host, bool reverse);

}  // namespace ZRConsoleLookups

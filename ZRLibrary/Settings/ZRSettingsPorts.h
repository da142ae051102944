// ZRSettingsPorts: the settings keys that hold TCP ports, and the rules
// every path holds them to. Nothing cuts a larger number to 16 bits
// (350259 would become 22579):
// - a port a person types (the desktop programs' port fields, the console's
//   settings view, the settings catalogue's "1 to 65535") is a decimal
//   number from 1 to 65535 (ZRPortProblem);
// - a service refuses to start on a listener's port it would wrap
//   (ZRListenerPortProblem): a listener's own port is 0 (a port the system
//   picks, as the tests listen) to 65535; an alternate listener's port may
//   also be 0 or less, which means its protocol's own port.
//
// The keys are data, here: the SMTP service's "port" (its listener) and its
// outbound "Forwarding Port", "Smtp Relay Port" and "DynDNS Port"; the mail-
// access service's listeners "Pop3 port", "Imap port", "Http port", "News
// Port" and their four "Alt ..." ports. A listener's port counts whether
// its listener is switched on or not (a switch turned on later must not
// meet a wrapped port).
//
// Pure functions over the settings objects; any thread.
#pragma once

#include <string>

class ZRGlobalData;

// Why a typed text is no port ("is no port (1 to 65535)"); "" when it is
// one.
std::string ZRPortProblem(const std::string& text);
// Whether key (without case) of the settings file named section
// ("ZRSmtpServer", "ZRPop3Server") holds a port.
bool ZRIsPortKey(const char* section, const char* key);
// The first listener's port of this settings object that its service would
// wrap, as "settings file '<path>': key '<key>' holds <value>, which is no
// port (1 to 65535)"; "" when there is none. The values in force, or with
// fileNow those the file holds now (what the next start reads; a key the
// file lacks takes its default).
std::string ZRListenerPortProblem(const ZRGlobalData& settings, bool fileNow = false);

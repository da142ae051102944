// ZRSettingsPorts: the settings keys that hold TCP ports, and the one rule
// every path holds them to: a port is a decimal number from 1 to 65535.
// Nothing cuts a larger number to 16 bits (350259 would become 22579): the
// services refuse to start on a listener's port that is no port, the
// desktop programs refuse to write one, and the settings catalogue says
// "1 to 65535" of every port key.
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

// Why a text is no port ("is no port (1 to 65535)"); "" when it is one.
std::string ZRPortProblem(const std::string& text);
// Whether key (without case) of the settings file named section
// ("ZRSmtpServer", "ZRPop3Server") holds a port.
bool ZRIsPortKey(const char* section, const char* key);
// The first listener's port of this settings object that is no port, as
// "settings file '<path>': key '<key>' holds <value>, which is no port (1
// to 65535)"; "" when every one is a port. The values in force, or with
// fileNow those the file holds now (what the next start reads; a key the
// file lacks takes its default).
std::string ZRListenerPortProblem(const ZRGlobalData& settings, bool fileNow = false);

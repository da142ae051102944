// The catalogue of the configuration tables, as data: one declaration per
// column set (the data-set name, the initial capacity, the columns with
// their names, display widths, help texts and type flags, and an explicit
// sort column), from which ZRAbstractHandler builds a table. Column names
// are the header line of every saved table file and data-set names key
// GetHandler, the table semaphores and the data server, so every name
// stands exactly as the tables have always spelt it. Help texts (the
// editors' tips, never stored) of several lines hold CR LF between the
// lines.
//
// The header-text, host-information and banned-hosts sets serve several
// tables each, which name themselves (ZRPlainTables.h, ZRHostInformation.h).
//
// Constant data; thread-safe.
#pragma once

#include "ZRAbstractHandler.h"

extern const ZRTableDef kZRTableServiceAddressPort;
extern const ZRTableDef kZRTableHostsAllowed;
extern const ZRTableDef kZRTableArchivePurge;
extern const ZRTableDef kZRTableCountryInfo;
extern const ZRTableDef kZRTableHostsDenied;
extern const ZRTableDef kZRTableDeniedKeywords;
extern const ZRTableDef kZRTableDispatchingRules;
extern const ZRTableDef kZRTableDistList;
extern const ZRTableDef kZRTableDnsBL;
extern const ZRTableDef kZRTableDomainsNames;
extern const ZRTableDef kZRTableDynDnsInfos;
extern const ZRTableDef kZRTableFriendKeywords;
extern const ZRTableDef kZRTableHeaderText;
extern const ZRTableDef kZRTableHostInformation;
extern const ZRTableDef kZRTableHostBanned;
extern const ZRTableDef kZRTableFilter;
extern const ZRTableDef kZRTableInternicRanges;
extern const ZRTableDef kZRTableInternicServers;
extern const ZRTableDef kZRTableLocalUsersPop3;
extern const ZRTableDef kZRTableLocalUsersSmtp;
extern const ZRTableDef kZRTableLocalUserMailbox;
extern const ZRTableDef kZRTableNewsFeed;
extern const ZRTableDef kZRTableNewsGroups;
extern const ZRTableDef kZRTableNicServers;
extern const ZRTableDef kZRTableOtherServices;
extern const ZRTableDef kZRTableLocalUsersRetr;
extern const ZRTableDef kZRTableScheduler;
extern const ZRTableDef kZRTableSmtpForward;
extern const ZRTableDef kZRTableSmtpServer;
extern const ZRTableDef kZRTableSpammersAddress;
extern const ZRTableDef kZRTableSSLInfos;
extern const ZRTableDef kZRTableTunnel;

// The values a column takes, in the settings catalogue's form ("0 or 1",
// "0, 1 or 2", "0 to 65535"), for the columns whose readers take only a
// range; null for every other column (any text of its type). Editors check
// a typed value against it (ZRSettingsCatalogue::CheckValue).
const char* ZRColumnValues(const char* dataSetName, const char* column);

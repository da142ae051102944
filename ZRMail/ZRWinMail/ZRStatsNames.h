// The readable name of a shared counter or address table of the console's
// statistics views, shown beside the internal id the services log and
// report ("SMTP Sessions (SHARE_SMTP_TABLE)", "Threads - SMTP Service
// (SHARE_SMTP_THREAD_TABLE)"). Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

// Counter ids 0-63 (protocols and mail jobs 0-15, resource families 16, 32, 48).
std::string ZRStatsCounterName(int32_t id);
// Address tables 0-15 (by protocol).
std::string ZRStatsProtocolName(int32_t table);

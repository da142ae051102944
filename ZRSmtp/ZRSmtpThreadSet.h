// ZRSmtpThreadSet: the threads of the SMTP service, declared as data in
// their start order, and the SMTP listeners the service runs.
//
// Start order: the default listener ("Smtp Enable"), remote retrieval,
// dispatcher, mailer, mover, the four reply threads, statistics, cleaner,
// saver (bound to the service), the DNS block-list thread, dynamic DNS and
// the route watcher; then a listener for every "SMTP", "SMTPS" or "SSMTP"
// row of the service-address table (AddressAndPort.txt), at most 8
// listeners in all. Each slot names the setting that must be non-zero for
// it to start, and the function that builds its thread
// (new <class>(-1, "ZRSmtpServer", no manager, auto-delete)); a slot whose
// class the program does not hold yet has no builder and starts nothing.
//
// The threads delete themselves when they end; the set keeps only their
// names. Used by the service thread while it starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZRGlobalSmtp.h"

class ServiceSmtp;
class ZRThread;

// One SMTP listening endpoint.
struct ZRSmtpListenerPlan {
  std::string address;
  int port = 0;
  bool implicitTls = false;
};

// One row of the service-address table: protocol keyword, address, port.
struct ZRSmtpAddressRow {
  std::string protocol;
  std::string address;
  int port = 0;
};

class ZRSmtpThreadSet {
 public:
  static constexpr int kMaxListeners = 8;

  // One background thread of the service.
  struct Slot {
    const char* className;
    int32_t ZRGlobalSmtp::*enabledBy;  // null: always started
    ZRThread* (*build)(ServiceSmtp* service);
  };
  // A listener on an endpoint (null until the program holds the listener).
  using ListenerBuilder = ZRThread* (*)(const ZRSmtpListenerPlan& plan);

  // The background threads in start order.
  static const Slot* Slots(size_t* count);

  // The listeners to run: the default one when enabled, then the rows
  // ("SMTP" plain, "SMTPS"/"SSMTP" implicit TLS; keyword without case; a
  // port below 1 is defaultPort; rows with an empty keyword or address and
  // other protocols are skipped), at most 8 in all.
  static std::vector<ZRSmtpListenerPlan> PlanListeners(bool defaultEnabled, int defaultPort,
                                                       const std::string& defaultAddress,
                                                       const std::vector<ZRSmtpAddressRow>& rows);
  // The rows of the service-address table, in table order.
  static std::vector<ZRSmtpAddressRow> AddressRows();

  // Reads the service-address rows for StartAll.
  void ReadAddressRows() {
    m_AddressRows = AddressRows();
    m_bRowsRead = true;
  }
  // Starts the default listener, the background threads, then the table's
  // listeners (the order of the start-up; the rows ReadAddressRows read, or
  // read now).
  void StartAll(ServiceSmtp* service);

  // The class names of the threads started, in order (listeners as
  // "ZRServiceThreadSmtp").
  const std::vector<std::string>& Started() const { return m_Started; }
  // The listeners started.
  int Listeners() const { return m_iListeners; }

 private:
  bool StartListener(const ZRSmtpListenerPlan& plan);
  bool StartThread(ZRThread* thread, const char* className);

  std::vector<std::string> m_Started;
  int m_iListeners = 0;
  std::vector<ZRSmtpAddressRow> m_AddressRows;
  bool m_bRowsRead = false;
};

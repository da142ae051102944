// libZRLibDyn.so: the web front end's way into the mail system, 140 flat
// functions with C linkage: service control, settings files, accounts and
// web sessions, table getters, mailbox messages and page builders (the
// first design's, the two of a reply: its quoted text and its send with
// the thread fields, and the password change that tells a failed check
// apart).
//
// The library holds its own copy of the class library, with both settings
// objects and every configuration table, read once by the start-up that
// LibDynLoaded runs (the web extension calls it before the host accepts a
// request). No object crosses the boundary except the response that the
// page builders write into (ZRWebResponse, an abstract class of the stencil
// layer) and the message and whois objects whose owners pass them in.
//
// Conventions of every function:
// - A text result goes into the caller's (buffer, capacity): a capacity
//   below 1 or a null buffer gives 0 and leaves the buffer alone; otherwise
//   the whole buffer is zeroed first and the text's length is returned.
// - Failures come back as 0, false or an empty text and are logged by the
//   function (or the library code it calls); nothing throws across.
// - Every function writes a trace record with its own name on entry.
// - Thread-safe: the web host calls them from all its request threads;
//   each table operation takes the table's own locks.
//
// This header declares them all; the version script ZRLibDyn.map exports
// exactly these names.
#pragma once

#include <cstdint>

#include "ZRExport.h"

class ZRWebResponse;
class ZRMessage;
class ZRReplyWhoIs;
class ZRFile;

extern "C" {

// --- load anchor ----------------------------------------------------------------------------
// Runs the start-up once (settings, counter file, tables); returns 1.
ZR_EXPORT int LibDynLoaded();
// The calls of the calling thread that the data server did not answer
// (each waits at most its bound), so far: a request compares the count
// before and after its work and answers "unavailable" when it moved.
ZR_EXPORT uint64_t DataServerUnanswered();

// --- service control ----------------------------------------------------------------------------
// 1 when the service runs / when it was started or stopped and reached that
// state (waits end after 120 s with 0). A start or stop that gives 0 leaves
// its reason in the calling thread's zr::sys::LastError() (the service
// manager's codes of ZRServiceHost.h, or an errno value).
ZR_EXPORT int GetSmtpState();
ZR_EXPORT int StartSmtp();
ZR_EXPORT int StopSmtp();
ZR_EXPORT int GetPop3State();
ZR_EXPORT int StartPop3();
ZR_EXPORT int StopPop3();
// Sets the SMTP service's retriever event; 1.
ZR_EXPORT int StartRetriever();
// "%04ld %02ld:%02ld:%02ld" (days, hours, minutes, seconds); capacity
// below 64 gives 0.
ZR_EXPORT int ConvertToDuration(long seconds, char* buffer, int capacity);

// --- settings files ---------------------------------------------------------------------------
// Any file (a bare name: the machine's configuration folder) and section.
// A read writes the value in force back; a value longer than the buffer is
// returned cut and never written back cut.
ZR_EXPORT int GetStringProfileValue(const char* file, const char* section, const char* key, char* buffer,
                                    int capacity);
ZR_EXPORT int PutStringProfileValue(const char* file, const char* section, const char* key, const char* value);
ZR_EXPORT int GetIntProfileValue(const char* file, const char* section, const char* key, int defaultValue);
ZR_EXPORT int PutIntProfileValue(const char* file, const char* section, const char* key, int value);
ZR_EXPORT int GetIntQVProfileValue(const char* file, const char* section, const char* key, int defaultValue,
                                   int minimum);
// The mail-access service's settings file and section. A Put of a value
// the settings catalogue refuses for its key (no whole number, out of the
// key's or its type's range) writes nothing and logs why, naming the key
// and the range (a string Put answers 0).
ZR_EXPORT int GetPop3StringProfileValue(const char* key, char* buffer, int capacity);
ZR_EXPORT int PutPop3StringProfileValue(const char* key, const char* value);
ZR_EXPORT int GetPop3IntProfileValue(const char* key, int defaultValue);
ZR_EXPORT int PutPop3IntProfileValue(const char* key, int value);
ZR_EXPORT int GetPop3IntQVProfileValue(const char* key, int defaultValue, int minimum);
ZR_EXPORT int PutPop3IntValue(const char* key, int value);
ZR_EXPORT int PutPop3Value(const char* key, const char* value);
// The SMTP service's settings file and section, likewise.
ZR_EXPORT int GetSmtpStringProfileValue(const char* key, char* buffer, int capacity);
ZR_EXPORT int PutSmtpStringProfileValue(const char* key, const char* value);
ZR_EXPORT int GetSmtpIntProfileValue(const char* key, int defaultValue);
ZR_EXPORT int PutSmtpIntProfileValue(const char* key, int value);
ZR_EXPORT int GetSmtpIntQVProfileValue(const char* key, int defaultValue, int minimum);
ZR_EXPORT int PutSmtpIntValue(const char* key, int value);
ZR_EXPORT int PutSmtpValue(const char* key, const char* value);

// --- accounts and web sessions ----------------------------------------------------------------
ZR_EXPORT int CheckAdministrator(const char* user);
ZR_EXPORT int CheckUserPassword(const char* user, const char* password);
ZR_EXPORT int CheckUserAdmin(const char* user, const char* password, char* buffer, int capacity);
ZR_EXPORT int ChangeUserPassword(const char* user, const char* oldPassword, const char* newPassword,
                                 const char* confirmation);
// ChangeUserPassword telling why nothing changed: 1 changed and saved; 0
// refused before any password was checked (no user, an empty new password,
// a confirmation that differs) or not saved; -1 the user and the old
// password did not pass the check (no such user, a disabled one, a wrong
// password alike): a failed password check, as a failed sign-in is.
ZR_EXPORT int ChangeUserPasswordChecked(const char* user, const char* oldPassword, const char* newPassword,
                                        const char* confirmation);
// A session id counts only for the row of that user.
ZR_EXPORT int FindSession(const char* user, const char* sessionId);
ZR_EXPORT int RefreshSession(const char* user, const char* sessionId);
// A session of the id beside the user's others; an empty id ends every
// session of the user.
ZR_EXPORT int RegisterSession(const char* user, const char* sessionId);
// The user's session of that id ends, the others go on; 1 when the user
// has a row.
ZR_EXPORT int EndSession(const char* user, const char* sessionId);
ZR_EXPORT int CryptText(const char* text, char* buffer, int capacity);

// --- table getters ------------------------------------------------------------------------------
// Filename and text getters copy at most capacity - 2 characters
// (GetIRAction capacity - 1); a row out of range gives 0 and an empty text.
ZR_EXPORT int GetDKFilename(char* buffer, int capacity);
ZR_EXPORT int GetDKCount();
ZR_EXPORT int GetDKKeyword(int row, char* buffer, int capacity);
ZR_EXPORT int ReLoadDK();

ZR_EXPORT int GetSUFilename(char* buffer, int capacity);
ZR_EXPORT int GetSUCount();
ZR_EXPORT int GetSUEmail(int row, char* buffer, int capacity);
ZR_EXPORT int GetSUUsername(int row, char* buffer, int capacity);
ZR_EXPORT int GetSUReply(int row, char* buffer, int capacity);
ZR_EXPORT int GetSUForward(int row, char* buffer, int capacity);
ZR_EXPORT int GetSUNoSpamCheck(int row);
ZR_EXPORT int ReLoadSU();

ZR_EXPORT int GetPUFilename(char* buffer, int capacity);
ZR_EXPORT int GetPUCount();
ZR_EXPORT int GetPUUsername(int row, char* buffer, int capacity);
ZR_EXPORT int GetPUPassword(int row, char* buffer, int capacity);
ZR_EXPORT int GetPUMailbox(int row, char* buffer, int capacity);
ZR_EXPORT int GetPUReadOnly(int row);
ZR_EXPORT int ReLoadPU();

ZR_EXPORT int GetPRFilename(char* buffer, int capacity);
ZR_EXPORT int GetPRCount();
ZR_EXPORT int GetPRUsername(int row, char* buffer, int capacity);
ZR_EXPORT int GetPRPop3Keep(int row);
ZR_EXPORT int GetPRPop3Host(int row, char* buffer, int capacity);
ZR_EXPORT int GetPRPop3Port(int row);
ZR_EXPORT int GetPRPop3Username(int row, char* buffer, int capacity);
ZR_EXPORT int GetPRPop3Password(int row, char* buffer, int capacity);
ZR_EXPORT int ReLoadPR();

ZR_EXPORT int GetFKFilename(char* buffer, int capacity);
ZR_EXPORT int GetFKCount();
ZR_EXPORT int GetFKKeyword(int row, char* buffer, int capacity);
ZR_EXPORT int ReLoadFK();

ZR_EXPORT int GetAHFilename(char* buffer, int capacity);
ZR_EXPORT int GetAHCount();
ZR_EXPORT int GetAHHost(int row, char* buffer, int capacity);
ZR_EXPORT int ReLoadAH();

ZR_EXPORT int GetDHFilename(char* buffer, int capacity);
ZR_EXPORT int GetDHCount();
ZR_EXPORT int GetDHHost(int row, char* buffer, int capacity);
ZR_EXPORT int ReLoadDH();

ZR_EXPORT int GetSAFilename(char* buffer, int capacity);
ZR_EXPORT int GetSACount();
ZR_EXPORT int GetSAAddress(int row, char* buffer, int capacity);
ZR_EXPORT int GetSACounter(int row);
ZR_EXPORT int ReLoadSA();

ZR_EXPORT int GetDLFilename(char* buffer, int capacity);
ZR_EXPORT int GetDLCount();
ZR_EXPORT int GetDLName(int row, char* buffer, int capacity);
ZR_EXPORT int GetDLList(int row, char* buffer, int capacity);
ZR_EXPORT int GetDLUsage(int row);
ZR_EXPORT int ReLoadDL();

ZR_EXPORT int GetIRFilename(char* buffer, int capacity);
ZR_EXPORT int GetIRCount();
ZR_EXPORT int GetIROrgName(int row, char* buffer, int capacity);
ZR_EXPORT int GetIROrgID(int row, char* buffer, int capacity);
ZR_EXPORT int GetIRServer(int row, char* buffer, int capacity);
ZR_EXPORT int GetIRStart(int row, char* buffer, int capacity);
ZR_EXPORT int GetIREnd(int row, char* buffer, int capacity);
ZR_EXPORT int GetIREmail1(int row, char* buffer, int capacity);
ZR_EXPORT int GetIREmail2(int row, char* buffer, int capacity);
ZR_EXPORT int GetIRCountry(int row, char* buffer, int capacity);
ZR_EXPORT int GetIRCounter(int row);
ZR_EXPORT int GetIRAction(int row, char* buffer, int capacity);
ZR_EXPORT int64_t GetIRValidity(int row);
ZR_EXPORT int ReLoadIR();

// Any table by its data-set name (ignoring case).
ZR_EXPORT int GetXFilename(const char* name, char* buffer, int capacity);
ZR_EXPORT int GetXCount(const char* name);
ZR_EXPORT int GetXCols(const char* name);
ZR_EXPORT int GetXHeader(const char* name, int column, char* buffer, int capacity);
ZR_EXPORT int GetXSize(const char* name, int column);
ZR_EXPORT int GetXFlag(const char* name, int column);
ZR_EXPORT int GetXPasswordFlag(const char* name, int column);
ZR_EXPORT int GetXText(const char* name, int row, int column, char* buffer, int capacity);
ZR_EXPORT int ReLoadX(const char* name);
ZR_EXPORT int TriggerX(const char* name);

// --- mailbox messages ---------------------------------------------------------------------------
ZR_EXPORT int DeleteMessage(ZRWebResponse* response, const char* user, const char* folder, const char* message);
ZR_EXPORT int SpamMessage(ZRWebResponse* response, const char* user, const char* folder, const char* message);
ZR_EXPORT int LoadMessage(ZRMessage* message, const char* user, const char* folder, const char* file);
// attachments: the folder of the message's attachments, or null; a folder
// that names the message a reply answers (ZRHttpWebMailReply::kAnsweredFile)
// gives the reply that message's In-Reply-To and References.
ZR_EXPORT int SendMailMessage(const char* user, const char* from, const char* to, const char* copy,
                              const char* subject, const char* body, const char* attachments);
ZR_EXPORT int SendMailHtmlMessage(const char* user, const char* from, const char* to, const char* copy,
                                  const char* subject, const char* body, const char* attachments);
// Why the calling thread's last SendMailMessage or SendMailHtmlMessage was
// not sent ("larger than the Maximum Message Size", "bad field", ...; ""
// when it was, or it never got as far as the composer).
ZR_EXPORT const char* SendMailRefusal();
ZR_EXPORT int CollectMessages();
ZR_EXPORT int GetWhoIs(ZRWebResponse* response, ZRReplyWhoIs* whois, const char* address, const char* server,
                       const char* before, const char* after);

// --- mail and log-file pages ----------------------------------------------------------------------
ZR_EXPORT int MenuButtons(ZRWebResponse* response);
ZR_EXPORT int FormActionStart(ZRWebResponse* response);
ZR_EXPORT int FormActionEnd(ZRWebResponse* response);
ZR_EXPORT int ListMailFiles(ZRWebResponse* response, const char* user, const char* folder, const char* page);
ZR_EXPORT int ListLogFiles(ZRWebResponse* response);
ZR_EXPORT int ShowLogFile(ZRWebResponse* response, const char* logFile);

// --- table editor ---------------------------------------------------------------------------------
ZR_EXPORT int ListDataFiles(ZRWebResponse* response);
// columns: columnCount texts (the request's column fields).
ZR_EXPORT int ShowDataTable(ZRWebResponse* response, const char* dataSet, const char* action, const char* key,
                            int columnCount, const char* const* columns);

// --- settings editor ----------------------------------------------------------------------------
ZR_EXPORT int ShowSettings(ZRWebResponse* response, const char* action, const char* file, const char* label,
                           const char* value);

// --- message view, text and attachments --------------------------------------------------------
ZR_EXPORT int ShowMessage(ZRWebResponse* response, const char* user, const char* message);
ZR_EXPORT int ShowMessageComplex(ZRWebResponse* response, ZRFile* file, const char* parentStart,
                                 const char* parentEnd, const char* message, int64_t* position, int depth);
ZR_EXPORT int TextMessage(ZRWebResponse* response, const char* user, const char* message);
ZR_EXPORT int ExtractMessageAttachment(ZRWebResponse* response, const char* outputPath, const char* user,
                                       const char* message, const char* attachment, int64_t offset);
ZR_EXPORT int ExtractMessageComplex(ZRWebResponse* response, ZRFile* output, ZRFile* file,
                                    const char* parentStart, const char* parentEnd, const char* message,
                                    const char* attachment, int64_t offset, int64_t* position, int depth);

// --- automatic reply and forward settings -------------------------------------------------------
ZR_EXPORT int ShowReplyMessage(ZRWebResponse* response, const char* user);
ZR_EXPORT int ShowReplyEnable(ZRWebResponse* response, const char* user);
ZR_EXPORT int SetReplyMessage(ZRWebResponse* response, const char* user, const char* text);
ZR_EXPORT int SetReplyEnable(ZRWebResponse* response, const char* user, int enabled);
ZR_EXPORT int ShowForwardEmail(ZRWebResponse* response, const char* user);
ZR_EXPORT int SetForwardEmail(ZRWebResponse* response, const char* user, const char* address);

}  // extern "C"

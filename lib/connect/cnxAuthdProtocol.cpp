/* cnxAuthdProtocol.cpp --
 *    The halvex-authd protocol after the greeting: the login (USER with
 *    PASS or scrambled XPAS), the one service command and its reply,
 *    tickets that send the client elsewhere, and starting a VM.
 */
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "base64.h"
#include "cnxInt.h"
#include "str.h"
#include "vm_assert.h"

namespace {

std::mutex keyLock;
std::string scrambleKey;     // empty: the default

/* Frees a secret text after overwriting it. */
void
CnxFreeSecretText(char *s)
{
   if (s != NULL) {
      explicit_bzero(s, strlen(s));
      free(s);
   }
}

/* Sets the error (text with or without the reply codes) and closes. */
void
CnxFailReply(CnxConnection *connection, int code, char *reply, Bool strip)
{
   if (strip) {
      CnxStripReplyCodes(reply);
   }
   CnxFail(connection, code, reply);
}

/* The mapping shared by CONNECT and START replies; FALSE when the reply
 * was an error (then set and the connection closed). */
Bool
CnxMapVMReply(CnxConnection *connection, int code, char *reply)
{
   switch (code) {
   case 550:
      CnxFailReply(connection, CNX_ERR_ACCESS, reply, TRUE);
      return FALSE;
   case 551:
      CnxFailReply(connection, CNX_ERR_NO_CONFIG, reply, TRUE);
      return FALSE;
   case 552:
      CnxFail(connection, CNX_ERR_LOCAL_CONSOLE,
              "Check to see if it is running in a Local Console.");
      return FALSE;
   case 553:
      CnxFail(connection, CNX_ERR_NO_CONFIG,
              "Virtual machine config file does not exist.");
      return FALSE;
   default:
      return TRUE;
   }
}

/* Reads digits of a decimal port at p (trailing white space allowed).
 * FALSE for anything else or a value outside 1..65535. */
Bool
CnxParsePort(const char *p, int32 *port)
{
   long value = 0;

   if (!isdigit((unsigned char)*p)) {
      return FALSE;
   }
   while (isdigit((unsigned char)*p)) {
      value = value * 10 + (*p++ - '0');
      if (value > 65535) {
         return FALSE;
      }
   }
   while (isspace((unsigned char)*p)) {
      p++;
   }
   if (*p != '\0' || value < 1) {
      return FALSE;
   }
   *port = (int32)value;
   return TRUE;
}

} // namespace


/*
 * Cnx_GetScrambleKey, Cnx_SetScrambleKey --
 *    The key of the XPAS exchange; NULL or "" restores the default.
 */
const char *
Cnx_GetScrambleKey(void)
{
   std::lock_guard<std::mutex> guard(keyLock);
   /* The text is kept until the next Cnx_SetScrambleKey. */
   return scrambleKey.empty() ? CNX_DEFAULT_SCRAMBLE_KEY : scrambleKey.c_str();
}


void
Cnx_SetScrambleKey(const char *key)
{
   std::lock_guard<std::mutex> guard(keyLock);
   scrambleKey = key != NULL ? key : "";
}


/*
 * CnxScramblePassword --
 *    password, key: padded to a multiple of 3 with NULs, each byte XORed
 *    with key[i % len] + 128, Base64 without padding. A new string or
 *    NULL.
 */
char *
CnxScramblePassword(const char *password, const char *key)
{
   size_t n = strlen(password);
   size_t m = (n + 2) / 3 * 3;
   size_t keyLen = strlen(key);
   uint8 *buf;
   char *out;
   size_t outLen;

   if (keyLen == 0) {
      return NULL;
   }
   buf = (uint8 *)calloc(1, m + 1);
   if (buf == NULL) {
      return NULL;
   }
   memcpy(buf, password, n);
   for (size_t i = 0; i < m; i++) {
      buf[i] ^= (uint8)((uint8)key[i % keyLen] + 128);
   }
   size_t outSize = m / 3 * 4 + 1;
   out = (char *)malloc(outSize);
   if (out == NULL || !Base64_Encode(buf, m, out, outSize, &outLen)) {
      free(out);
      out = NULL;
   }
   explicit_bzero(buf, m + 1);
   free(buf);
   return out;
}


/*
 * CnxUnscramblePassword --
 *    scrambled, key: the reverse of CnxScramblePassword (the padding
 *    stays as NULs). NULL for a length that is not a multiple of 4, a
 *    character outside the alphabet, or no memory.
 */
char *
CnxUnscramblePassword(const char *scrambled, const char *key)
{
   static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
   size_t len = strlen(scrambled);
   size_t keyLen = strlen(key);
   size_t m = len / 4 * 3;
   size_t got = 0;
   char *out;

   if (len % 4 != 0 || keyLen == 0 ||
       strspn(scrambled, alphabet) != len) {
      return NULL;
   }
   out = (char *)calloc(1, m + 1);
   if (out == NULL) {
      return NULL;
   }
   if (!Base64_Decode(scrambled, (uint8 *)out, m, &got) || got != m) {
      explicit_bzero(out, m + 1);
      free(out);
      return NULL;
   }
   for (size_t i = 0; i < m; i++) {
      out[i] = (char)((uint8)out[i] ^ (uint8)((uint8)key[i % keyLen] + 128));
   }
   out[m] = '\0';
   return out;
}


/*
 * CnxAuthdLogin --
 *    params, connection: USER, then PASS or XPAS when asked. TRUE when
 *    logged in or when the login kind needs none.
 */
Bool
CnxAuthdLogin(CnxParams *params, CnxConnection *connection)
{
   char reply[CNX_LINE_SIZE];
   char *pass;
   Bool ok = FALSE;
   int code;

   switch (params->loginKind) {
   case CNX_LOGIN_USER:
      break;
   case CNX_LOGIN_LOCAL:
   case CNX_LOGIN_PROXY:
      return TRUE;
   default:
      NOT_REACHED();
   }

   if (params->password == NULL) {
      pass = strdup("");
   } else if (params->scramblePassword) {
      pass = CnxScramblePassword(params->password, Cnx_GetScrambleKey());
      if (pass == NULL) {
         params->scramblePassword = 0;
         pass = strdup(params->password);
      }
   } else {
      pass = strdup(params->password);
   }
   ASSERT_MEM_ALLOC(pass);

   if (!CnxAuthdSendCommand(connection, "USER %s", params->userName)) {
      goto done;
   }
   code = CnxAuthdReadReply(connection, reply, sizeof reply);
   if (code == 0) {
      goto done;
   }
   if (code == 331) {
      if (!CnxAuthdSendCommand(connection, "%s %s",
                               params->scramblePassword ? "XPAS" : "PASS",
                               pass)) {
         goto done;
      }
      code = CnxAuthdReadReply(connection, reply, sizeof reply);
      if (code == 0) {
         goto done;
      }
   }
   if (code == 230) {
      ok = TRUE;
   } else if (code == 530) {
      CnxFail(connection, CNX_ERR_ACCESS, "Login (username/password) incorrect");
   } else {
      CnxFail(connection, CNX_ERR_UNEXPECTED, reply);
   }

done:
   CnxFreeSecretText(pass);
   return ok;
}


namespace {

/* The body of CnxAuthdSendService; reply is its buffer. */
Bool
CnxSendServiceWith(CnxParams *params, CnxConnection *connection,
                   char *reply, size_t replySize)
{
   Bool sent;
   int code;

   switch (params->serviceKind) {
   case CNX_SERVICE_GLOBAL:
      sent = CnxAuthdSendCommand(connection, "GLOBAL %s", params->serviceName);
      break;
   case CNX_SERVICE_CONNECT:
      sent = CnxAuthdSendCommand(connection, "%s%s %s",
                                 params->start ? "CONNECT "
                                               : "CONNECT_NOSTART ",
                                 params->cfgPath, params->serviceName);
      break;
   case CNX_SERVICE_QOBA:
      sent = CnxAuthdSendCommand(connection, "CONNECT_QOBA %s",
                                 params->serviceName);
      break;
   case CNX_SERVICE_PROXY:
      sent = CnxAuthdSendCommand(connection, "PROXY %s", params->serviceName);
      break;
   default:
      NOT_REACHED();
   }
   if (!sent) {
      return FALSE;
   }
   code = CnxAuthdReadReply(connection, reply, replySize);
   if (code == 0) {
      return FALSE;
   }

   switch (params->serviceKind) {
   case CNX_SERVICE_GLOBAL:
   case CNX_SERVICE_QOBA:
      if (code == 200 && CnxStartsWith(reply, "200 Connect ")) {
         return TRUE;
      }
      if (code == 550) {
         CnxFail(connection, CNX_ERR_ACCESS, reply);
      } else if (code == 500 && params->serviceKind == CNX_SERVICE_QOBA) {
         CnxFail(connection, CNX_ERR_VERSION, reply);
      } else {
         CnxFail(connection, CNX_ERR_UNEXPECTED, reply);
      }
      return FALSE;
   case CNX_SERVICE_PROXY:
      if (code == 200) {
         return TRUE;
      }
      CnxFail(connection, CNX_ERR_UNEXPECTED, reply);
      return FALSE;
   default:
      break;
   }

   /* CONNECT and CONNECT_NOSTART */
   switch (code) {
   case 200:
      if (CnxStartsWith(reply, "200 Connect ")) {
         return TRUE;
      }
      CnxFail(connection, CNX_ERR_UNEXPECTED, reply);
      return FALSE;
   case 630:
      if (CnxStartsWith(reply, "630 Ticket ")) {
         return CnxAuthdParseTicket(params, connection, reply);
      }
      CnxFail(connection, CNX_ERR_UNEXPECTED, reply);
      return FALSE;
   case 513:
      CnxFail(connection, CNX_ERR_VERSION, "Error creating ticket.");
      return FALSE;
   default:
      if (CnxMapVMReply(connection, code, reply)) {
         CnxFailReply(connection, CNX_ERR_UNEXPECTED, reply, TRUE);
      }
      return FALSE;
   }
}

} // namespace


/*
 * CnxAuthdSendService --
 *    params, connection: the service's command and its reply. TRUE when
 *    connected or a ticket was taken (hasTicket set).
 */
Bool
CnxAuthdSendService(CnxParams *params, CnxConnection *connection)
{
   char reply[CNX_LINE_SIZE];
   /* A ticket in the reply is a credential: clear it after use. */
   Bool ok = CnxSendServiceWith(params, connection, reply, sizeof reply);
   explicit_bzero(reply, sizeof reply);
   return ok;
}


/*
 * CnxFreeTicket --
 *    ticket (may be NULL).
 */
void
CnxFreeTicket(CnxTicket *ticket)
{
   if (ticket != NULL) {
      CnxFreeSecretText(ticket->text);
      free(ticket->host);
      free(ticket);
   }
}


/*
 * CnxAuthdParseTicket --
 *    params, connection, reply ("630 Ticket text,host,port"). TRUE with
 *    the ticket stored; error 11 with the reply for a malformed one.
 */
Bool
CnxAuthdParseTicket(CnxParams *params, CnxConnection *connection,
                    const char *reply)
{
   const char *text = reply + strlen("630 Ticket ");
   const char *comma1;
   const char *comma2;
   CnxTicket *ticket;

   (void)params;
   connection->hasTicket = TRUE;
   ticket = (CnxTicket *)calloc(1, sizeof *ticket);
   ASSERT_MEM_ALLOC(ticket);
   connection->ticket = ticket;

   comma1 = strchr(text, ',');
   comma2 = comma1 != NULL ? strchr(comma1 + 1, ',') : NULL;
   if (comma1 == NULL || comma2 == NULL ||
       !CnxParsePort(comma2 + 1, &ticket->port)) {
      CnxFreeTicket(ticket);
      connection->ticket = NULL;
      connection->hasTicket = FALSE;
      CnxFail(connection, CNX_ERR_UNEXPECTED, reply);
      return FALSE;
   }
   ticket->text = strndup(text, (size_t)(comma1 - text));
   ticket->host = strndup(comma1 + 1, (size_t)(comma2 - comma1 - 1));
   ASSERT_MEM_ALLOC(ticket->text);
   ASSERT_MEM_ALLOC(ticket->host);
   return TRUE;
}


/*
 * CnxAuthdSendStart --
 *    params, wait, connection: START or STARTDEBUG of the configuration
 *    path; with wait, its reply.
 */
Bool
CnxAuthdSendStart(CnxParams *params, Bool wait, CnxConnection *connection)
{
   if (!CnxAuthdSendCommand(connection, "%s %s",
                            params->debug ? "STARTDEBUG" : "START",
                            params->cfgPath)) {
      return FALSE;
   }
   return wait ? CnxAuthdReadStartReply(connection) : TRUE;
}


/*
 * CnxAuthdReadStartReply --
 *    connection: TRUE when the reply says the VM started.
 */
Bool
CnxAuthdReadStartReply(CnxConnection *connection)
{
   char reply[CNX_LINE_SIZE];
   int code = CnxAuthdReadReply(connection, reply, sizeof reply);

   if (code == 0) {
      return FALSE;
   }
   if (code == 200) {
      if (CnxStartsWith(reply, "200 Start ")) {
         return TRUE;
      }
      CnxFail(connection, CNX_ERR_UNEXPECTED, reply);
      return FALSE;
   }
   if (CnxMapVMReply(connection, code, reply)) {
      CnxFailReply(connection, CNX_ERR_UNEXPECTED, reply, TRUE);
   }
   return FALSE;
}

/* vmdbCnxSection.cpp --
 *    The sections two peer databases exchange on a connection: a keyword
 *    token, a header and a body. Paths inside a section are compressed
 *    against the previous record's path. A peer's input is refused as
 *    soon as it stops making sense; the connection then fails, so no
 *    reader tries to resynchronise.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "log.h"
#include "vmdbCnxInt.h"
#include "vmdbPath.h"

namespace {

/* Room of a decompressed record path. */
const size_t kPathRoom = 256;

/* The previous path of a section, empty when it starts. */
struct PrevPath {
   // Writer and reader each keep one of these per section and update it after every record, so
   // their shared-prefix counts refer to the same text.
   char buf[kPathRoom];
   PrevPath() { buf[0] = '\0'; }
};

// A token holding just a line feed is the terminator of headers, records and bodies alike, so it
// cannot also serve as a field's value.
bool
IsLF(const char *t)
{
   return t[0] == '\n' && t[1] == '\0';
}

/* A whole token of decimal digits with an optional sign. */
bool
ParseDec(const char *t, int64 *out)
{
   const char *p = t;
   if (*p == '-' || *p == '+') {
      p++;
   }
   if (*p == '\0') {
      return false;
   }
   for (const char *q = p; *q != '\0'; q++) {
      if (*q < '0' || *q > '9') {
         return false;
      }
   }
   // Eighteen digits stay below the int64 limit, so strtoll cannot overflow. Leading zeros count
   // toward the eighteen.
   if (strlen(p) > 18) {
      return false;
   }
   *out = strtoll(t, NULL, 10);
   return true;
}

// The value is parsed in 64 bits first, so one outside the int32 range is refused rather than
// truncated. On failure out is not written.
bool
ParseDec32(const char *t, int32 *out)
{
   int64 v;
   if (!ParseDec(t, &v) || v < INT32_MIN || v > INT32_MAX) {
      return false;
   }
   *out = (int32)v;
   return true;
}

/* Writing through the connection's pipe. */
int
W(VmdbCnx *cnx, const char *s)
{
   // The pipe is NULL once the connection has failed, so each write after that reports a broken
   // pipe and the writers' chains of "if (r == 0)" stop there.
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPEBROKEN;
   }
   return cnx->pipe->WriteStr(cnx->pipe, s);
}

int
WDec(VmdbCnx *cnx, int64 v)
{
   char buf[32];
   snprintf(buf, sizeof buf, "%" PRId64, v);
   return W(cnx, buf);
}

int
WLF(VmdbCnx *cnx)
{
   return W(cnx, "\n");
}

/* One token of at most size - 1 bytes. A message that ends inside a
 * section is a bad token. */
int
R(VmdbCnx *cnx, char *buf, size_t size)
{
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPEBROKEN;
   }
   int r = cnx->pipe->ReadStr(cnx->pipe, buf, size);
   if (r == VMDB_E_PIPE_WOULDBLOCK) {
      return VMDB_E_PIPE_BADTOKEN;
   }
   return r < 0 ? r : 0;
}

/* A token of any length into allocator's memory (NULL when empty). */
int
RAlloc(VmdbCnx *cnx, RelAllocator *a, char **out)
{
   *out = NULL;
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPEBROKEN;
   }
   int r = cnx->pipe->AllocReadStr(cnx->pipe, a, out);
   if (r == VMDB_E_PIPE_WOULDBLOCK) {
      return VMDB_E_PIPE_BADTOKEN;
   }
   return r < 0 ? r : 0;
}

// Supplies the allocator for tokens that are read and thrown away. The static initialiser runs
// RelAllocator_InitDefault once, on the first call.
RelAllocator *
ProcessHeap()
{
   static RelAllocator heap;
   static bool ready = RelAllocator_InitDefault(&heap);
   (void)ready;
   return &heap;
}

/* VmdbCnxWritePath: the shared-prefix count and the rest of rel. */
int
WritePath(VmdbCnx *cnx, PrevPath *prev, const char *rel)
{
   size_t n = 0;
   // The loop also stops at the end of rel, whose terminator differs from any character left in
   // the previous path. After "a/b/", the path "a/c/" goes out as the count 2 and the rest "c/";
   // the first record of a section has nothing to share and goes out as 0 and the whole path.
   while (prev->buf[n] != '\0' && rel[n] == prev->buf[n]) {
      n++;
   }
   int r = WDec(cnx, (int64)n);
   if (r == 0) {
      r = W(cnx, rel + n);
   }
   snprintf(prev->buf, sizeof prev->buf, "%s", rel);
   return r;
}

/* VmdbCnxReadPath: out (kPathRoom bytes) := the decompressed path. A
 * count beyond the previous path would copy stale bytes: bad token. */
int
ReadPath(VmdbCnx *cnx, PrevPath *prev, char *out)
{
   char count[10];
   int r = R(cnx, count, sizeof count);
   if (r < 0) {
      return r;
   }
   int64 n;
   // The sign is refused separately because ParseDec accepts one. The length check limits the copy
   // to text the previous record really had.
   if (!ParseDec(count, &n) || count[0] == '-' || count[0] == '+' ||
       (size_t)n > strlen(prev->buf)) {
      return VMDB_E_PIPE_BADTOKEN;
   }
   memcpy(out, prev->buf, (size_t)n);
   // The rest lands right behind the copied prefix and may use only the room that is left. With
   // "a/b/" before, the count 2 and the rest "c/" give "a/c/".
   r = R(cnx, out + n, kPathRoom - (size_t)n);
   if (r < 0) {
      return r;
   }
   snprintf(prev->buf, sizeof prev->buf, "%s", out);
   return 0;
}

/*
 * JoinRecordPath --
 *    base + rel into out (VMDB_PATH_BUF_SIZE). A peer's relative path may
 *    not climb or jump out of its section: no leading "/", no ".."
 *    component, and the result lies at or under base. -16 otherwise.
 */
int
JoinRecordPath(const char *base, const char *rel, char *out)
{
   if (rel[0] == '/') {
      return VMDB_E_BADPATH;
   }
   // Components are compared whole, so "a/../b" is refused while "a..b" passes. This happens on
   // the raw text, before the join can change it.
   for (const char *c = rel; *c != '\0';) {
      const char *end = strchr(c, '/');
      size_t len = end != NULL ? (size_t)(end - c) : strlen(c);
      if ((len == 2 && c[0] == '.' && c[1] == '.') ||
          (len == 1 && c[0] == '.')) {
         return VMDB_E_BADPATH;
      }
      if (end == NULL) {
         break;
      }
      c = end + 1;
   }
   size_t baseLen = strlen(base);
   if (baseLen + strlen(rel) + 1 > VMDB_PATH_BUF_SIZE - 1) {
      return VMDB_E_BADPATH;
   }
   // The join may return a pointer other than out; the result is copied in that case, so callers
   // can rely on out alone. The prefix comparison is the last word on whether the path stayed
   // under base.
   const char *p = VmdbPathJoin(base, rel, out);
   if (p == NULL || strlen(p) > VMDB_PATH_BUF_SIZE - 2 ||
       strncmp(p, base, baseLen) != 0) {
      return VMDB_E_BADPATH;
   }
   if (p != out) {
      snprintf(out, VMDB_PATH_BUF_SIZE, "%s", p);
   }
   return 0;
}

/* No empty, "." or ".." component: the path names what it spells. */
bool
PlainComponents(const char *path)
{
   // One leading "/" is stepped over and a trailing "/" ends the loop, so "/a/b/" passes, while
   // "/a//b" has an empty component and fails.
   for (const char *c = path[0] == '/' ? path + 1 : path; *c != '\0';) {
      const char *end = strchr(c, '/');
      size_t len = end != NULL ? (size_t)(end - c) : strlen(c);
      if (len == 0 || (len == 1 && c[0] == '.') ||
          (len == 2 && c[0] == '.' && c[1] == '.')) {
         return false;
      }
      if (end == NULL) {
         break;
      }
      c = end + 1;
   }
   return true;
}

/* rel := path relative to base (path lies under base). */
const char *
RelativeTo(const char *path, const char *base)
{
   size_t n = strlen(base);
   return strncmp(path, base, n) == 0 ? path + n : NULL;
}

Bool
IsPublisher(VmdbCnx *cnx)
{
   return cnx->type == VMDB_CNX_PUBLISHER;
}

/* The peer may read path: the node's flag 1, and on a publisher the
 * connection's user under the policy. */
bool
PeerMayRead(VmdbCnx *cnx, const char *path, VmdbTuple *tuple)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   if (VmdbDbCheckProtection(db, path, VMDB_PROT_READ) != 0) {
      return false;
   }
   if (IsPublisher(cnx) &&
       VmdbCtxCheckAccess(cnx->ctx, tuple, path, 0, NULL) < 0) {
      return false;
   }
   return true;
}

/* Writes one tuple record. */
int
WriteTuple(VmdbCnx *cnx, PrevPath *prev, uint32 action, const char *rel,
           uint64 seq, const char *value)
{
   char seqText[32];
   snprintf(seqText, sizeof seqText, "%" PRIx64, seq);
   int r = WDec(cnx, action);
   if (r == 0) r = WritePath(cnx, prev, rel);
   if (r == 0) r = W(cnx, seqText);
   if (r == 0) r = W(cnx, value);
   if (r == 0) r = WLF(cnx);
   return r;
}

/*
 * The readers. Each gets the header's argument ("" when none).
 */

int
RecvPublish(VmdbCnx *cnx, const char *)
{
   return VmdbCnxExpectEnd(cnx);
}

int
RecvVersion(VmdbCnx *cnx, const char *)
{
   char t[2][16];
   int32 v[2];
   for (int i = 0; i < 2; i++) {
      int r = R(cnx, t[i], sizeof t[i]);
      if (r < 0) {
         return r;
      }
      // A token that is no number becomes -1 instead of ending the read, so the section is still
      // consumed and a publisher can answer it with a proper refusal.
      if (!ParseDec32(t[i], &v[i])) {
         v[i] = -1;
      }
   }
   // Two line feeds follow the pair: one ends its line, the other the body. Further tokens ahead
   // of either are skipped, so a peer may append some to the version line.
   int r = VmdbCnxSkipToEnd(cnx);
   if (r == 0) {
      r = VmdbCnxSkipToEnd(cnx);
   }
   if (r < 0) {
      return r;
   }
   cnx->peerVersion[0] = v[0];
   cnx->peerVersion[1] = v[1];
   // The publisher answers with its own version and a STATUS even when the pair does not match, so
   // the peer learns the reason. Trouble in writing the answer takes precedence over the verdict
   // in the returned code.
   if (IsPublisher(cnx)) {
      int result = v[0] == VMDB_CNX_VERSION1 && v[1] == VMDB_CNX_VERSION2
                      ? 0 : VMDB_E_PIPE_BADVERSION;
      r = VmdbCnxSendVersion(cnx);
      if (r == 0) r = VmdbCnxSendStatus(cnx, result);
      if (r == 0) r = VmdbCnx_StartSend(cnx);
      return r < 0 ? r : result;
   }
   /* A subscriber only needs numbers; the publisher judges them. */
   return v[0] == -1 || v[1] == -1 ? VMDB_E_PIPE_BADVERSION : 0;
}

// The code travels as the header's argument, so the body must be empty. The end is checked before
// the code is used, so a malformed section settles no transaction.
int
RecvStatus(VmdbCnx *cnx, const char *arg)
{
   int r = VmdbCnxExpectEnd(cnx);
   if (r < 0) {
      return r;
   }
   int32 code;
   if (!ParseDec32(arg, &code)) {
      return VMDB_E_PIPE_BADTOKEN;
   }
   /* Answers to asynchronous transactions belong to their queue; with
    * none outstanding the code is the result. */
   cnx->txnInFlight = 0;
   int result = VmdbCnxTxnStatus(cnx, code);
   if (result < 0) {
      Warning("Vmdb error %d sending asynchronous update in "
              "VmdbCnxRecvStatus\n", result);
   }
   return result;
}

/* Reads path tokens (limit bytes) up to the LF that ends the body. */
int
ReadPathLines(VmdbCnx *cnx, size_t limit, VmdbPathSet *set)
{
   // The extra byte is for the terminator: a limit of 255 gives a buffer of 256 and a path of at
   // most 255 bytes.
   std::vector<char> buf(limit + 1);
   for (;;) {
      int r = R(cnx, buf.data(), buf.size());
      if (r < 0) {
         return r;
      }
      if (IsLF(buf.data())) {
         return 0;
      }
      if (buf[0] == '\0') {
         return VMDB_E_PIPE_BADTOKEN;
      }
      set->push_back(buf.data());
      // Each path has its own line feed, which is consumed here. The next line feed therefore
      // stands where a path would, and that is what ends the list: "/a/", LF, LF yields the single
      // path "/a/".
      r = VmdbCnxSkipToEnd(cnx);
      if (r < 0) {
         return r;
      }
   }
}

/* A concrete, absolute path ending in "/". */
int
CheckSubscribePath(VmdbDb *db, const std::string &p)
{
   if (p.empty() || p[0] != '/' || p.back() != '/' ||
       p.size() > VMDB_PATH_BUF_SIZE - 2 || !VmdbPathIsConcrete(p.c_str()) ||
       p.find("/../") != std::string::npos ||
       p.find("/./") != std::string::npos) {
      return VMDB_E_BADPATH;
   }
   return VmdbDb_IsDeclared(db, p.c_str()) ? 0 : VMDB_E_NOTFOUND;
}

bool
InSet(const VmdbPathSet &set, const char *p)
{
   return std::find(set.begin(), set.end(), std::string(p)) != set.end();
}

// Serves a peer's subscription as a whole: every path is checked before the first mount is added,
// so one bad path refuses the entire set. The answer is written in the order schema, tuples,
// PUBLISH, and the PUBLISH is what tells the subscriber that its mount is complete.
int
RecvSubscribe(VmdbCnx *cnx, const char *)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   VmdbPathSet set;
   int r = ReadPathLines(cnx, 255, &set);
   bool added = false;
   if (r == 0) {
      for (const std::string &p : set) {
         if ((r = CheckSubscribePath(db, p)) < 0) {
            break;
         }
         // Refuses a path that is mounted already and also one that occurs twice in this request,
         // which the mount table could not show yet.
         if (VmdbCnx_MapPath(cnx, p.c_str(), FALSE) != NULL ||
             std::count(set.begin(), set.end(), p) > 1) {
            r = VMDB_E_SUBSCRIBED;
            break;
         }
      }
   }
   if (r == 0) {
      // A publisher uses the same path on both sides, so the set is passed twice.
      r = VmdbCnx_AddMounts(cnx, set, set) ? 0 : VMDB_E_NOMEM;
      added = r == 0;
   }
   if (r == 0) {
      // The callbacks are registered with the mount table's own strings, not those of set, because
      // set ends with this function while the string is handed over as the callback's function
      // value.
      for (uint32 i = 0; i < cnx->mountCount && r == 0; i++) {
         if (InSet(set, cnx->localPaths[i])) {
            r = Vmdb_RegisterCallback(
               cnx->ctx, cnx->localPaths[i], 7,
               reinterpret_cast<VmdbCbFunction>(cnx->localPaths[i]));
         }
      }
   }
   if (r == 0) r = VmdbCnxSendSchema(cnx, set);
   if (r == 0) r = VmdbCnxSendInitialTuples(cnx, set);
   if (r == 0) r = VmdbCnxSendPublish(cnx);
   if (r == 0) {
      VmdbCnxUpdateMountStateVal(cnx);
      return VmdbCnx_StartSend(cnx);
   }

   Warning("VmdbCnxRecvSubscribe failed: (%d) %s\n", r,
           Vmdb_GetErrorText(r));
   // Only mounts added by this call are taken back. With VMDB_E_SUBSCRIBED an older mount of the
   // same path exists and must survive.
   if (added) {
      VmdbCnx_RemoveMounts(cnx, set, FALSE);
   }
   // After these failures the position in the message is lost or the pipe is of no use, so the
   // code goes up and no refusal is written.
   if (cnx->pipe == NULL ||
       (cnx->pipe->GetState(cnx->pipe) & VMDB_PIPE_BROKEN) != 0 ||
       r == VMDB_E_PIPE_BADTOKEN || r == VMDB_E_BUFFERSMALL ||
       r == VMDB_E_PIPE_READFAILED) {
      return r;
   }
   /* The peer gets the refusal; the connection stays up. */
   int s = VmdbCnxSendStatus(cnx, r);
   if (s == 0) {
      s = VmdbCnx_StartSend(cnx);
   }
   // The result is that of sending the refusal and not the refusal itself, so a rejected
   // subscription does not count as a failed section.
   return s;
}

// Declares or verifies the nodes of one root. A record is a leading token that is not interpreted,
// the path, flags, type, default, link, link base, target, a count and that many enum values, then
// a line feed; VmdbCnxSendSchema writes the same order. The loop ends at a line feed in place of
// the leading token, or at the first bad record, with earlier records already applied.
int
RecvSchema(VmdbCnx *cnx, const char *arg)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &cnx->allocator;
   char form[VMDB_PATH_BUF_SIZE];
   char joined[VMDB_PATH_BUF_SIZE] = "";
   int r = 0;

   const char *local = arg;
   if (!IsPublisher(cnx)) {
      /* A subtree declared later arrives with its own root below the
       * mount, so the covering mount translates it. */
      std::string mapped;
      VmdbDbLock(db);
      for (uint32 i = 0; i < cnx->mountCount; i++) {
         size_t n = strlen(cnx->remotePaths[i]);
         // The first mount whose remote path is a prefix of the argument translates it. With
         // "/vm/" mounted at "/db/x/", the argument "/vm/a/" becomes "/db/x/a/". The text is
         // copied while the lock is held, because the table's strings may change after that.
         if (strncmp(cnx->remotePaths[i], arg, n) == 0) {
            mapped = std::string(cnx->localPaths[i]) + (arg + n);
            break;
         }
      }
      VmdbDbUnlock(db);
      if (mapped.empty() || mapped.size() > VMDB_PATH_MAX ||
          !PlainComponents(arg)) {
         r = VMDB_E_BADPATH;
      } else {
         snprintf(form, sizeof form, "%s", mapped.c_str());
         local = form;
      }
   }
   if (r == 0 && (local[0] != '/' ||
                  VmdbPath_GetSchemaPath(local, form) != 0)) {
      r = VMDB_E_BADPATH;
   }

   PrevPath prev;
   while (r == 0) {
      char ph[16];
      if ((r = R(cnx, ph, sizeof ph)) < 0) {
         break;
      }
      if (IsLF(ph)) {
         break;
      }
      char rel[kPathRoom];
      char flags[64], type[64], link[256], linkBase[256], target[256];
      char count[64];
      char *def = NULL;
      std::vector<char *> values;
      int64 nFlags = 0, nType = 0, nCount = 0;
      r = ReadPath(cnx, &prev, rel);
      if (r == 0) r = R(cnx, flags, sizeof flags);
      if (r == 0) r = R(cnx, type, sizeof type);
      if (r == 0) r = RAlloc(cnx, a, &def);
      if (r == 0) r = R(cnx, link, sizeof link);
      if (r == 0) r = R(cnx, linkBase, sizeof linkBase);
      if (r == 0) r = R(cnx, target, sizeof target);
      if (r == 0) r = R(cnx, count, sizeof count);
      // The numbers are parsed as 64-bit values and range-checked here, so the casts to uint32
      // below lose nothing.
      if (r == 0 && (!ParseDec(flags, &nFlags) || !ParseDec(type, &nType) ||
                     !ParseDec(count, &nCount) || nFlags < 0 ||
                     nFlags > UINT32_MAX || nType < 0 || nType > UINT32_MAX ||
                     nCount < 0 || nCount > VMDB_PIPEBUF_MAX_MESSAGE / 2)) {
         r = VMDB_E_PIPE_BADTOKEN;
      }
      /* The array grows as the values arrive, so a count the message
       * cannot back allocates nothing. */
      for (int64 i = 0; r == 0 && i < nCount; i++) {
         char *v = NULL;
         r = RAlloc(cnx, a, &v);
         // A line feed here means that the record ended before its count was reached.
         if (r == 0 && v != NULL && IsLF(v)) {
            r = VMDB_E_PIPE_BADTOKEN;
         }
         // An empty value is stored as NULL to keep its position in the enum. A string that came
         // with an error is stored as well, so that the clean-up below frees it.
         if (r == 0 || v != NULL) {
            values.push_back(v);
         }
      }
      if (r == 0) r = VmdbCnxSkipToEnd(cnx);
      if (r == 0) r = JoinRecordPath(form, rel, joined);
      if (r == 0) {
         std::vector<const char *> vs(values.begin(), values.end());
         // The structure only borrows the buffers of this record; empty link, link base and target
         // tokens are passed as NULL. The allocated strings are released after the call, whether
         // it succeeded or not.
         VmdbSchemaInfo info = {};
         info.flags = (uint32)nFlags;
         info.type = (uint32)nType;
         info.defaultValue = def;
         info.target = target[0] != '\0' ? target : NULL;
         info.link = link[0] != '\0' ? link : NULL;
         info.linkBase = linkBase[0] != '\0' ? linkBase : NULL;
         info.enumValues = vs.empty() ? NULL : vs.data();
         info.enumCount = (uint32)vs.size();
         if ((cnx->flags & VMDB_CNXFLAG_VERIFY) != 0) {
            r = VmdbAddSchema(db, joined, &info, TRUE);
            // While verifying, a node that the peer has and this database lacks is accepted; other
            // negative results still end the section.
            if (r == VMDB_E_NOTFOUND) {
               r = 0;
            }
         } else {
            r = VmdbAddSchema(db, joined, &info, FALSE);
         }
         // A positive result is turned into 0, since the loop goes on only while r is exactly 0.
         r = r < 0 ? r : 0;
      }
      VmdbHeapFree(a, def);
      for (char *v : values) {
         VmdbHeapFree(a, v);
      }
   }
   if (r < 0) {
      Warning("VmdbCnxRecvSchema failed for '%s': (%d) %s\n", joined, r,
              Vmdb_GetErrorText(r));
   }
   return r;
}

/* Arrival order, grouped: UNSETs of plain paths, UNSETs of elements,
 * then the rest. */
VmdbUpdate *
OrderForApply(RelAllocator *a, const std::vector<VmdbUpdate *> &in)
{
   std::vector<VmdbUpdate *> out;
   // Three passes over the input keep the arrival order within each group. SET "a", UNSET "b/#1/",
   // UNSET "c" comes out as UNSET "c", UNSET "b/#1/", SET "a".
   for (int g = 0; g < 3; g++) {
      for (VmdbUpdate *u : in) {
         bool unset = u->action == VMDB_ACTION_UNSET;
         bool elem = VmdbPath_IsArrayElement(u->path);
         int group = !unset ? 2 : (elem ? 1 : 0);
         if (group == g) {
            out.push_back(u);
         }
      }
   }
   VmdbUpdate *head = NULL;
   // Linking from the back means each record's successor is known when it is visited. The pointer
   // and the heap offset are set together, as the record carries both forms of the link.
   for (size_t i = out.size(); i-- > 0;) {
      out[i]->next = head;
      out[i]->nextOff = VmdbHeapOff(a, head);
      head = out[i];
   }
   return head;
}

// Reads a whole section of changes and commits them as one list, so a bad record anywhere means
// that none is applied. A publisher answers with a STATUS, also when the section was empty.
int
RecvTuples(VmdbCnx *cnx, const char *arg)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &cnx->allocator;
   int r = 0;
   bool apply = true;
   char base[VMDB_PATH_BUF_SIZE];

   if (!IsPublisher(cnx)) {
      VmdbDbLock(db);
      // Here the match is exact, unlike the prefix match for a schema root. The text is copied
      // under the lock; after it only the test for NULL is made.
      const char *local = VmdbCnx_MapPath(cnx, arg, FALSE);
      if (local != NULL) {
         snprintf(base, sizeof base, "%s", local);
      }
      VmdbDbUnlock(db);
      if (local == NULL) {
         Log("VmdbCnxRecvTuples got invalid remote path %s\n", arg);
         // Changes for an unknown mount are still read to the end, which leaves the message at the
         // next section, and are then dropped. The base "/" merely lets the records pass the path
         // join.
         apply = false;
         base[0] = '/';
         base[1] = '\0';
      }
   } else if (arg[0] != '/' || strlen(arg) > VMDB_PATH_BUF_SIZE - 2) {
      r = VMDB_E_BADPATH;
   } else {
      snprintf(base, sizeof base, "%s", arg);
   }

   std::vector<VmdbUpdate *> records;
   PrevPath prev;
   while (r == 0) {
      char action[16];
      if ((r = R(cnx, action, sizeof action)) < 0) {
         break;
      }
      if (IsLF(action)) {
         break;
      }
      int64 act;
      // Only SET and UNSET are valid on the wire; VmdbCnxSendTuples leaves out GET for its part.
      if (!ParseDec(action, &act) ||
          (act != VMDB_ACTION_SET && act != VMDB_ACTION_UNSET)) {
         r = VMDB_E_PIPE_BADTOKEN;
         break;
      }
      VmdbUpdate *u = static_cast<VmdbUpdate *>(a->calloc(a, 1, sizeof *u));
      if (u == NULL) {
         r = VMDB_E_NOMEM;
         break;
      }
      // The record joins the vector before its fields are read, so the clean-up at the end finds
      // it even when a later field fails.
      records.push_back(u);
      char rel[kPathRoom];
      char seq[64];
      char *value = NULL;
      r = ReadPath(cnx, &prev, rel);
      if (r == 0) r = R(cnx, seq, sizeof seq);
      if (r == 0) {
         r = RAlloc(cnx, a, &value);
         u->value = value;
         u->valueOff = VmdbHeapOff(a, value);
      }
      if (r == 0) r = VmdbCnxSkipToEnd(cnx);
      char joined[VMDB_PATH_BUF_SIZE];
      if (r == 0) r = JoinRecordPath(base, rel, joined);
      char prefixed[VMDB_PATH_BUF_SIZE];
      const char *path = joined;
      // A publisher stores command elements under the connection's own prefix. The senders undo
      // this with VmdbCnx_StripPrefix, so the peer does not see the prefix.
      if (r == 0 && IsPublisher(cnx)) {
         if (!VmdbCnx_AddPrefix(cnx, joined, prefixed)) {
            r = VMDB_E_BADPATH;
         }
         path = prefixed;
      }
      uint64 seqNum = 0;
      if (r == 0 && !VmdbIndexParse(seq, &seqNum)) {
         r = VMDB_E_PIPE_BADTOKEN;
      }
      if (r == 0) {
         u->path = VmdbHeapStrdup(a, path);
         u->pathOff = VmdbHeapOff(a, u->path);
         if (u->path == NULL) {
            r = VMDB_E_NOMEM;
         }
      }
      u->action = (uint32)act;
      u->seq = seqNum;
   }

   VmdbUpdate *list = NULL;
   if (r == 0 && apply && !records.empty()) {
      list = OrderForApply(a, records);
      // The parameter is set for this one commit, and the saved value is put back whatever the
      // commit returned.
      uintptr_t skip = 0;
      Vmdb_GetCtxParam(cnx->ctx, VMDB_CTXPARAM_SKIP_OWN_CHANGES, &skip);
      Vmdb_SetCtxParam(cnx->ctx, VMDB_CTXPARAM_SKIP_OWN_CHANGES, 1);
      r = VmdbDbCommit(db, list, cnx->ctx, cnx, FALSE, NULL);
      Vmdb_SetCtxParam(cnx->ctx, VMDB_CTXPARAM_SKIP_OWN_CHANGES, skip);
      if (IsPublisher(cnx)) {
         int s = VmdbCnxSendStatus(cnx, r);
         if (s == 0) {
            s = VmdbCnx_StartSend(cnx);
         }
         if (r < 0) {
            Log("VmdbCnxRecvTuples failed: (%d) %s\n", r,
                Vmdb_GetErrorText(r));
         }
         // A failed commit has been reported to the peer in the STATUS, so only a failure to send
         // that STATUS counts against the connection.
         r = s;
      } else if (r == VMDB_E_ACCESS) {
         r = 0;
      }
   } else if (r == 0 && IsPublisher(cnx)) {
      r = VmdbCnxSendStatus(cnx, 0);
      if (r == 0) {
         r = VmdbCnx_StartSend(cnx);
      }
   }
   if (r < 0) {
      Log("VmdbCnxRecvTuples failed: (%d) %s\n", r, Vmdb_GetErrorText(r));
   }
   // The records may be chained by OrderForApply, yet the vector holds each of them too. Cutting
   // the links first lets each record be freed on its own and not again through its predecessor.
   for (VmdbUpdate *u : records) {
      u->next = NULL;
   }
   for (VmdbUpdate *u : records) {
      VmdbUpdateFreeList(a, u);
   }
   return r;
}

int
RecvEnd(VmdbCnx *cnx, const char *)
{
   VmdbPathSet set;
   int r = ReadPathLines(cnx, 253, &set);
   if (r < 0) {
      return r;
   }
   VmdbPathSet local;
   VmdbDb *db = VmdbCnxDb(cnx);
   VmdbDbLock(db);
   for (const std::string &p : set) {
      // Paths that are not mounted are passed over. The local names are copied, because
      // VmdbCnx_RemoveMounts takes entries out of the table these strings belong to.
      const char *l = VmdbCnx_MapPath(cnx, p.c_str(), FALSE);
      if (l != NULL) {
         local.push_back(l);
      }
   }
   VmdbDbUnlock(db);
   VmdbCnx_RemoveMounts(cnx, local, TRUE);
   VmdbCnxUpdateMountStateVal(cnx);
   return 0;
}

// Ties a keyword to its mask bit and its reader. A reader starts after the header's line feed and
// must consume the body including the final one.
struct SectionKind {
   const char *keyword;
   uint32 bit;
   int (*recv)(VmdbCnx *cnx, const char *arg);
};

const SectionKind kSections[] = {
   {"PUBLISH", VMDB_SECT_PUBLISH, RecvPublish},
   {"SUBSCRIBE", VMDB_SECT_SUBSCRIBE, RecvSubscribe},
   {"SCHEMA", VMDB_SECT_SCHEMA, RecvSchema},
   {"TUPLES", VMDB_SECT_TUPLES, RecvTuples},
   {"STATUS", VMDB_SECT_STATUS, RecvStatus},
   {"END", VMDB_SECT_END, RecvEnd},
   {"VERSION", VMDB_SECT_VERSION, RecvVersion},
};

} // namespace


/*
 * Writers.
 */

int
VmdbCnxSendVersion(VmdbCnx *cnx)
{
   int r = W(cnx, "VERSION");
   if (r == 0) r = WLF(cnx);
   if (r == 0) r = WDec(cnx, VMDB_CNX_VERSION1);
   if (r == 0) r = WDec(cnx, VMDB_CNX_VERSION2);
   if (r == 0) r = WLF(cnx);
   if (r == 0) r = WLF(cnx);
   return r;
}

// For the code -7 the tokens are STATUS, -7, LF, LF: the first line feed ends the header, the
// second the empty body.
int
VmdbCnxSendStatus(VmdbCnx *cnx, int code)
{
   int r = W(cnx, "STATUS");
   if (r == 0) r = WDec(cnx, code);
   if (r == 0) r = WLF(cnx);
   if (r == 0) r = WLF(cnx);
   return r;
}

int
VmdbCnxSendSubscribe(VmdbCnx *cnx, const VmdbPathSet &remote)
{
   int r = W(cnx, "SUBSCRIBE");
   if (r == 0) r = WLF(cnx);
   for (size_t i = 0; r == 0 && i < remote.size(); i++) {
      r = W(cnx, remote[i].c_str());
      if (r == 0) r = WLF(cnx);
   }
   if (r == 0) r = WLF(cnx);
   return r;
}

int
VmdbCnxSendPublish(VmdbCnx *cnx)
{
   int r = W(cnx, "PUBLISH");
   if (r == 0) r = WLF(cnx);
   if (r == 0) r = WLF(cnx);
   return r;
}

// Writes one section per root, each with a fresh previous path. The database lock is held
// throughout, as the map and the node pointers refer straight into the database heap.
int
VmdbCnxSendSchema(VmdbCnx *cnx, const VmdbPathSet &roots)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &db->allocator;
   int r = 0;

   VmdbDbLock(db);
   for (size_t i = 0; r == 0 && i < roots.size(); i++) {
      char form[VMDB_PATH_BUF_SIZE];
      if (VmdbPath_GetSchemaPath(roots[i].c_str(), form) != 0) {
         r = VMDB_E_BADPATH;
         break;
      }
      r = W(cnx, "SCHEMA");
      if (r == 0) r = W(cnx, roots[i].c_str());
      if (r == 0) r = WLF(cnx);
      StrMap schema;
      VmdbDbSchemaMap(db, &schema);
      size_t formLen = strlen(form);
      PrevPath prev;
      // The map is ordered by key, so the subtree is one contiguous run starting at the lower
      // bound, and the first key without the prefix ends it.
      for (StrMapNode *n = StrMap_LowerBound(&schema, form);
           r == 0 && n != NULL; n = StrMap_Next(&schema, n)) {
         const char *key = StrMapNode_Key(n);
         if (strncmp(key, form, formLen) != 0) {
            break;
         }
         const VmdbSchemaNode *node = VmdbHeapAt<VmdbSchemaNode>(a, n->value);
         uint32 flags = node->flags, type = node->type, count = node->enumCount;
         const char *def = VmdbHeapAt<char>(a, node->defaultValue);
         const char *link = VmdbHeapAt<char>(a, node->link);
         const char *linkBase = VmdbHeapAt<char>(a, node->linkBase);
         const char *target = VmdbHeapAt<char>(a, node->target);
         const uintptr_t *values = VmdbHeapAt<uintptr_t>(a, node->enumValues);
         r = W(cnx, "0");
         if (r == 0) r = WritePath(cnx, &prev, key + formLen);
         if (r == 0) r = WDec(cnx, flags);
         if (r == 0) r = WDec(cnx, type);
         if (r == 0) r = W(cnx, def);
         if (r == 0) r = W(cnx, link);
         if (r == 0) r = W(cnx, linkBase);
         if (r == 0) r = W(cnx, target);
         // The count is sent as 0 for a type other than enum, matching the loop below, which then
         // writes no values.
         if (r == 0) r = WDec(cnx, type == VMDB_TYPE_ENUM ? count : 0);
         for (uint32 k = 0; r == 0 && type == VMDB_TYPE_ENUM && k < count;
              k++) {
            // The array holds heap offsets, so each one is converted to a pointer before it is
            // written.
            uintptr_t off;
            memcpy(&off, values + k, sizeof off);
            r = W(cnx, VmdbHeapAt<char>(a, off));
         }
         if (r == 0) r = WLF(cnx);
      }
      if (r == 0) r = WLF(cnx);
   }
   VmdbDbUnlock(db);
   return r;
}

// Sends the present contents of each subtree, one TUPLES section per path. Tuples that are not set
// are sent too, as UNSET records with their sequence numbers.
int
VmdbCnxSendInitialTuples(VmdbCnx *cnx, const VmdbPathSet &paths)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &db->allocator;
   int r = 0;

   VmdbDbLock(db);
   for (size_t i = 0; r == 0 && i < paths.size(); i++) {
      const char *base = paths[i].c_str();
      size_t baseLen = strlen(base);
      r = W(cnx, "TUPLES");
      if (r == 0) r = W(cnx, base);
      if (r == 0) r = WLF(cnx);
      StrMap tuples;
      VmdbDbTupleMap(db, &tuples);
      PrevPath prev;
      for (StrMapNode *n = StrMap_LowerBound(&tuples, base);
           r == 0 && n != NULL; n = StrMap_Next(&tuples, n)) {
         const char *key = StrMapNode_Key(n);
         if (strncmp(key, base, baseLen) != 0) {
            break;
         }
         char stripped[VMDB_PATH_BUF_SIZE];
         if (IsPublisher(cnx)) {
            // Skips elements that belong to another connection. Skipped tuples never reach
            // WritePath, so the previous path stays that of the last record sent, as the reader
            // assumes.
            if (!VmdbCnx_StripPrefix(cnx, key, stripped) ||
                strncmp(stripped, base, baseLen) != 0) {
               continue;
            }
         } else {
            snprintf(stripped, sizeof stripped, "%s", key);
         }
         VmdbTuple *t = VmdbHeapAt<VmdbTuple>(a, n->value);
         // Access is judged on the stored key, with its prefix, whereas the stripped path is what
         // goes on the wire.
         if (!PeerMayRead(cnx, key, t)) {
            continue;
         }
         uint8 set = t->set;
         uint64 seq = t->seq;
         r = WriteTuple(cnx, &prev,
                        set ? VMDB_ACTION_SET : VMDB_ACTION_UNSET,
                        stripped + baseLen, seq,
                        VmdbTupleValue(a, t));
      }
      if (r == 0) r = WLF(cnx);
   }
   VmdbDbUnlock(db);
   return r;
}

int
VmdbCnxSendTuples(VmdbCnx *cnx, const char *path, VmdbUpdate *list)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &db->allocator;
   std::string section = path;
   if (!IsPublisher(cnx)) {
      VmdbDbLock(db);
      // The header carries the peer's name for the mount, but the records stay relative to the
      // local path. With "/vm/" mounted at "/db/x/", a change of "/db/x/a" goes out as "a" under
      // "/vm/". An unknown mount is refused before anything is written.
      const char *remote = VmdbCnx_MapPath(cnx, path, TRUE);
      if (remote != NULL) {
         section = remote;
      }
      VmdbDbUnlock(db);
      if (remote == NULL) {
         return VMDB_E_BADSUBSCRIPTION;
      }
   }
   int r = W(cnx, "TUPLES");
   if (r == 0) r = W(cnx, section.c_str());
   if (r == 0) r = WLF(cnx);
   PrevPath prev;
   VmdbDbLock(db);
   for (VmdbUpdate *u = list; r == 0 && u != NULL; u = u->next) {
      const char *p = VmdbUpdateGetPath(a, u);
      char stripped[VMDB_PATH_BUF_SIZE];
      if (p == NULL) {
         continue;
      }
      if (IsPublisher(cnx)) {
         if (!VmdbCnx_StripPrefix(cnx, p, stripped)) {
            continue;
         }
      } else {
         snprintf(stripped, sizeof stripped, "%s", p);
      }
      // Changes outside the mount path are left out, along with those the conditions below name.
      // If none remain, the section still goes out with an empty body.
      const char *rel = RelativeTo(stripped, path);
      if (rel == NULL ||
          (u->action == VMDB_ACTION_UNSET && VmdbPath_IsCmdElement(p)) ||
          u->action == VMDB_ACTION_GET ||
          /* Toward a publisher every change goes: it checks its own
           * flags, and a node we may set but not read is still set. */
          (IsPublisher(cnx) && !PeerMayRead(cnx, p, NULL))) {
         continue;
      }
      r = WriteTuple(cnx, &prev, u->action, rel, u->seq,
                     VmdbUpdateGetValue(a, u));
   }
   VmdbDbUnlock(db);
   if (r == 0) r = WLF(cnx);
   return r;
}

// Lists the paths of both sets in one section. On a subscriber the mounts must still be in the
// table when this runs, because a path that cannot be translated is sent under its local name.
int
VmdbCnxSendEnd(VmdbCnx *cnx, const VmdbPathSet &first,
               const VmdbPathSet &second)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   int r = W(cnx, "END");
   if (r == 0) r = WLF(cnx);
   for (const VmdbPathSet *set : {&first, &second}) {
      for (size_t i = 0; r == 0 && i < set->size(); i++) {
         std::string p = (*set)[i];
         if (!IsPublisher(cnx)) {
            VmdbDbLock(db);
            const char *remote = VmdbCnx_MapPath(cnx, p.c_str(), TRUE);
            if (remote != NULL) {
               p = remote;
            }
            VmdbDbUnlock(db);
         }
         r = W(cnx, p.c_str());
         if (r == 0) r = WLF(cnx);
      }
   }
   if (r == 0) r = WLF(cnx);
   return r;
}


/*
 * Readers.
 */

int
VmdbCnxExpectEnd(VmdbCnx *cnx)
{
   char t[16];
   int r = R(cnx, t, sizeof t);
   if (r < 0) {
      // A token too long for the buffer cannot be the line feed, so it is reported as a bad token
      // and not as a lack of room.
      return r == VMDB_E_BUFFERSMALL ? VMDB_E_PIPE_BADTOKEN : r;
   }
   return IsLF(t) ? 0 : VMDB_E_PIPE_BADTOKEN;
}

// Consumes tokens up to and including the next line feed, which lets a peer append fields to a
// line. An empty token arrives as NULL and is refused.
int
VmdbCnxSkipToEnd(VmdbCnx *cnx)
{
   for (;;) {
      char *t = NULL;
      // The tokens may have any length and are dropped at once, so they are allocated on the
      // process heap and not in the database's.
      int r = RAlloc(cnx, ProcessHeap(), &t);
      if (r < 0) {
         return r;
      }
      if (t == NULL) {
         return VMDB_E_PIPE_BADTOKEN;
      }
      bool lf = IsLF(t);
      free(t);
      if (lf) {
         return 0;
      }
   }
}

// Reads the header, picks the reader by keyword and mask, and lets it consume the body. Sections
// follow one another without a length field, so the reader must stop exactly at the end of its
// own.
int
VmdbCnxRecvSection(VmdbCnx *cnx, uint32 mask, uint32 *bit)
{
   char keyword[64];
   char arg[256];
   int r = R(cnx, keyword, sizeof keyword);
   if (r == 0) {
      r = R(cnx, arg, sizeof arg);
   }
   if (r == 0) {
      // A line feed in the argument's place means that the header has no argument and is already
      // complete. Otherwise its line feed is still to come and is skipped to.
      if (IsLF(arg)) {
         arg[0] = '\0';
      } else {
         r = VmdbCnxSkipToEnd(cnx);
      }
   }
   if (r < 0) {
      keyword[sizeof keyword - 1] = '\0';
      Log("VmdbCnxRecvSection failed: %s (%d) %s\n", r == 0 ? keyword : "",
          r, Vmdb_GetErrorText(r));
      return r;
   }
   const SectionKind *kind = NULL;
   for (const SectionKind &k : kSections) {
      // A known keyword that the mask excludes is treated like an unknown one. The mask 60 is 4 +
      // 8 + 16 + 32, so a PUBLISH, whose bit is 1, ends as a bad token.
      if ((mask & k.bit) != 0 && strcmp(k.keyword, keyword) == 0) {
         kind = &k;
         break;
      }
   }
   r = kind != NULL ? kind->recv(cnx, arg) : VMDB_E_PIPE_BADTOKEN;
   if (r < 0) {
      Log("VmdbCnxRecvSection failed: %s (%d) %s\n", keyword, r,
          Vmdb_GetErrorText(r));
      return r;
   }
   // The bit is reported only for a section that succeeded; after a failure the caller's variable
   // keeps its old value.
   if (bit != NULL) {
      *bit = kind->bit;
   }
   return r;
}

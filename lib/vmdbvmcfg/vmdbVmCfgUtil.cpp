/* vmdbVmCfgUtil.cpp --
 *    The dictionary accessor, the typed key functions and the
 *    schema-driven reading and writing of whole files.
 */
#include "vmdbVmCfgUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "log.h"
#include "msg.h"
#include "vm_assert.h"
#include "vmdbPath.h"
#include "vmdbVmCfg.h"
#include "vmdbVmCfgInt.h"

namespace {

/* Names the Dict_ getters take whole: those skip their formatting (a
 * longer name is cut there as before). */
const size_t kWholeName = 1024;

bool
Whole(const char *name)
{
   return strnlen(name, kWholeName) < kWholeName;
}

char *
AccGetString(Dictionary *d, const char *def, const char *name)
{
   if (!Whole(name)) {
      return Dict_GetString(d, def, "%s", name);
   }
   const char *v = *static_cast<char **>(Dictionary_Get(d, &def, DICT_STRING, name));
   if (v == NULL) {
      return NULL;
   }
   char *copy = strdup(v);
   ASSERT_MEM_ALLOC(copy);
   return copy;
}
void AccSetString(Dictionary *d, const char *v, const char *name) { Dict_SetString(d, v, "%s", name); }
int32
AccGetInt(Dictionary *d, int32 def, const char *name)
{
   return Whole(name) ? *static_cast<int32 *>(Dictionary_Get(d, &def, DICT_LONG, name))
                      : Dict_GetInt(d, def, "%s", name);
}
void AccSetInt(Dictionary *d, int32 v, const char *name) { Dict_SetInt(d, v, "%s", name); }
Bool
AccGetBool(Dictionary *d, Bool def, const char *name)
{
   return Whole(name) ? *static_cast<Bool *>(Dictionary_Get(d, &def, DICT_BOOL, name))
                      : Dict_GetBool(d, def, "%s", name);
}
void AccSetBool(Dictionary *d, Bool v, const char *name) { Dict_SetBool(d, v, "%s", name); }

/* A loaded file's getters: an absent name gives the default and leaves
 * no entry behind. */
char *
LoadGetString(Dictionary *d, const char *def, const char *name)
{
   if (!Whole(name)) {
      return AccGetString(d, def, name);
   }
   const char *v = *static_cast<char *const *>(Dictionary_Find(d, &def, DICT_STRING, name));
   if (v == NULL) {
      return NULL;
   }
   char *copy = strdup(v);
   ASSERT_MEM_ALLOC(copy);
   return copy;
}
int32
LoadGetInt(Dictionary *d, int32 def, const char *name)
{
   return Whole(name) ? *static_cast<const int32 *>(Dictionary_Find(d, &def, DICT_LONG, name))
                      : AccGetInt(d, def, name);
}
Bool
LoadGetBool(Dictionary *d, Bool def, const char *name)
{
   return Whole(name) ? *static_cast<const Bool *>(Dictionary_Find(d, &def, DICT_BOOL, name))
                      : AccGetBool(d, def, name);
}
void AccSetUntyped(Dictionary *d, const char *v, const char *name) { Dict_SetUntyped(d, v, "%s", name); }
Bool AccNotSet(Dictionary *d, const char *name) { return Dictionary_NotSet(d, name); }
int AccIterate(Dictionary *d, DictionaryIterateFn fn, void *data, Bool defaults) {
   return Dictionary_Iterate(d, fn, data, defaults);
}

/* The node's text, or none when it has none or cannot be read. */
bool
NodeText(VmdbCtx *ctx, const char *path, std::string *text, int *status)
{
   char *value = NULL;
   int ret = Vmdb_AllocGet(ctx, NULL, path, &value);
   if (status != NULL) {
      *status = ret;
   }
   if (ret < 0 || value == NULL) {
      free(value);
      return false;
   }
   *text = value;
   free(value);
   return true;
}

uint32
SchemaType(VmdbCtx *ctx, const char *path, int *status)
{
   char abs[VMDB_PATH_BUF_SIZE];
   *status = Vmdb_GetAbsPath(ctx, path, abs);
   if (*status < 0) {
      return 0;
   }
   VmdbDb *db = Vmdb_GetDb(ctx);
   VmdbSchemaInfo info;
   *status = VmdbDb_GetSchemaInfo(db, abs, &info);
   if (*status < 0) {
      return 0;
   }
   uint32 type = info.type;
   VmdbDb_FreeSchemaInfo(db, &info);
   return type;
}

thread_local VmdbVmCfgReadScope *gReadScope = NULL;

/* Vmdb_Get, below the innermost read scope of ctx where there is one. */
int
NodeGet(VmdbCtx *ctx, const char *path, char *buf, int size)
{
   if (gReadScope != NULL && gReadScope->below.ctx == ctx) {
      return Vmdb_ReadBelowGet(&gReadScope->below, path, buf, size);
   }
   return Vmdb_Get(ctx, path, buf, size);
}

} // namespace


VmdbVmCfgReadScope::VmdbVmCfgReadScope(VmdbCtx *ctx) : outer_(gReadScope)
{
   Vmdb_ReadBelowInit(ctx, &below);
   gReadScope = this;
}


VmdbVmCfgReadScope::~VmdbVmCfgReadScope()
{
   gReadScope = outer_;
}


bool
VmdbVmCfgReadsBelow(VmdbCtx *ctx, const char *path)
{
   return gReadScope != NULL && gReadScope->below.ctx == ctx && gReadScope->below.direct &&
          strcmp(gReadScope->below.base, path) == 0;
}


void
VmdbVmCfgInitAccessor(VmdbVmCfgAccessor *acc, Dictionary *dict)
{
   memset(acc, 0, sizeof *acc);
   acc->dict = dict;
   acc->getString = AccGetString;
   acc->setString = AccSetString;
   acc->getInt = AccGetInt;
   acc->setInt = AccSetInt;
   acc->getBool = AccGetBool;
   acc->setBool = AccSetBool;
   acc->setUntyped = AccSetUntyped;
   acc->notSet = AccNotSet;
   acc->iterate = AccIterate;
}


void
VmdbVmCfgInitLoadAccessor(VmdbVmCfgAccessor *acc, Dictionary *dict)
{
   VmdbVmCfgInitAccessor(acc, dict);
   acc->getString = LoadGetString;
   acc->getInt = LoadGetInt;
   acc->getBool = LoadGetBool;
}


Bool
VmdbVmCfgUtilStrEqual(const char *a, const char *b)
{
   bool emptyA = a == NULL || *a == '\0';
   bool emptyB = b == NULL || *b == '\0';
   if (emptyA || emptyB) {
      return emptyA && emptyB;
   }
   return strcmp(a, b) == 0;
}


int
VmdbVmCfgUtil_SetString(VmdbCtx *ctx, const char *path, const char *text)
{
   /* No text and the empty text compare equal, and a node equal to a
    * text that fits the buffer fits it too: the buffer serves. */
   char buf[4096];
   const char *curText = NULL;
   std::string cur;
   if (text == NULL || strlen(text) < sizeof buf) {
      int ret = NodeGet(ctx, path, buf, sizeof buf);
      /* Too long for the buffer: not empty, so not no text either. */
      curText = ret >= 0 ? buf : ret == VMDB_E_BUFFERSMALL && text == NULL ? "-" : NULL;
   } else if (NodeText(ctx, path, &cur, NULL)) {
      curText = cur.c_str();
   }
   if (VmdbVmCfgUtilStrEqual(curText, text)) {
      return 0;
   }
   return Vmdb_Set(ctx, path, text != NULL ? text : "");
}


namespace {

/* The node's integer as Vmdb_GetInt reads it, and whether it is set, in
 * one read (Vmdb_Get tells a default by its 1). */
int
SetIntNode(VmdbCtx *ctx, const char *path, int32 *cur, bool *set)
{
   char buf[40];
   int ret = NodeGet(ctx, path, buf, sizeof buf);
   if (ret < 0) {
      return ret;
   }
   /* strtoll reads what sscanf's %lld reads, without the format. */
   char *end;
   long long v = strtoll(buf, &end, 10);
   if (end == buf || v >= (long long)1 << 32) {
      return VMDB_E_TYPEMISMATCH;
   }
   *cur = (int32)(uint32)(uint64)v;
   *set = ret == 0;
   return 0;
}

} // namespace


int
VmdbVmCfgUtil_SetInt(VmdbCtx *ctx, const char *path, int32 value)
{
   int32 cur = 0;
   bool set = false;
   int ret = SetIntNode(ctx, path, &cur, &set);
   if (ret < 0) {
      return ret;
   }
   if (cur == value && set) {
      return 0;
   }
   return Vmdb_SetInt(ctx, path, value);
}


int
VmdbVmCfgUtil_SetBool(VmdbCtx *ctx, const char *path, Bool value)
{
   int32 cur = 0;
   bool set = false;
   int ret = SetIntNode(ctx, path, &cur, &set);
   if (ret < 0) {
      return ret;
   }
   if ((cur == 0) == !value && set) {
      return 0;
   }
   return Vmdb_SetBool(ctx, path, value);
}


int
VmdbVmCfgUtil_PutString(VmdbVmCfgAccessor *acc, const char *key,
                        const char *def, const char *text, uint8 *changed)
{
   if (text == NULL) {
      return 0;
   }
   /* Absent from the file: the default, not what a getter left there. */
   bool absent = acc->notSet(acc->dict, key) != FALSE;
   char *cur = absent ? NULL : acc->getString(acc->dict, def, key);
   if (!VmdbVmCfgUtilStrEqual(absent ? def : cur, text)) {
      acc->setString(acc->dict, text, key);
      *changed = 1;
   }
   free(cur);
   return 0;
}


int
VmdbVmCfgUtil_PutBool(VmdbVmCfgAccessor *acc, const char *key, Bool def,
                      Bool value, uint8 *changed)
{
   Bool cur = acc->notSet(acc->dict, key) ? def : acc->getBool(acc->dict, def, key);
   if (!cur != !value) {
      acc->setBool(acc->dict, value, key);
      *changed = 1;
   }
   return 0;
}


int
VmdbVmCfgUtil_PutInt(VmdbVmCfgAccessor *acc, const char *key, int32 def,
                     int32 value, uint8 *changed)
{
   int32 cur = acc->notSet(acc->dict, key) ? def : acc->getInt(acc->dict, def, key);
   if (cur != value) {
      acc->setInt(acc->dict, value, key);
      *changed = 1;
   }
   return 0;
}


int
VmdbVmCfgUtil_ReadString(VmdbCtx *ctx, const char *path,
                         VmdbVmCfgAccessor *acc, const char *key,
                         const char *def)
{
   char *text = acc->getString(acc->dict, def, key);
   int ret = VmdbVmCfgUtil_SetString(ctx, path, text);
   free(text);
   return ret;
}


int
VmdbVmCfgUtil_ReadBool(VmdbCtx *ctx, const char *path,
                       VmdbVmCfgAccessor *acc, const char *key, Bool def)
{
   return VmdbVmCfgUtil_SetBool(ctx, path, acc->getBool(acc->dict, def, key));
}


int
VmdbVmCfgUtil_ReadInt(VmdbCtx *ctx, const char *path, VmdbVmCfgAccessor *acc,
                      const char *key, int32 def)
{
   return VmdbVmCfgUtil_SetInt(ctx, path, acc->getInt(acc->dict, def, key));
}


int
VmdbVmCfgUtil_ReadMapped(VmdbCtx *ctx, const char *path,
                         VmdbVmCfgAccessor *acc, const char *key,
                         const char *def, const VmdbVmCfgValueMap *map)
{
   char *text = acc->getString(acc->dict, def, key);
   if (map[0].nodeText == NULL) {
      free(text);
      return 0;
   }
   const char *want = text;
   bool defaultTried = false;
   const VmdbVmCfgValueMap *match = NULL;
   for (const VmdbVmCfgValueMap *row = map; row->nodeText != NULL;) {
      if (row->fileText != NULL) {
         if (want != NULL && strcasecmp(want, row->fileText) == 0) {
            match = row;
            break;
         }
         row++;
      } else if (!defaultTried) {
         /* No row knows the text: try again with the default. */
         defaultTried = true;
         want = def;
         row = map;
      } else {
         match = row;
         break;
      }
   }
   int ret = 0;
   if (match != NULL) {
      ret = VmdbVmCfgUtil_SetString(ctx, path, match->nodeText);
   }
   free(text);
   return ret;
}


int
VmdbVmCfgUtil_WriteString(VmdbCtx *ctx, const char *path,
                          VmdbVmCfgAccessor *acc, const char *key,
                          const char *def, uint8 *changed)
{
   std::string text;
   int ret;
   bool has = NodeText(ctx, path, &text, &ret);
   if (ret < 0) {
      return ret;
   }
   int unset = Vmdb_IsUnset(ctx, path);
   if (unset < 0) {
      return unset;
   }
   if (!has && unset == 0) {
      has = true;   /* a value of its own without text: the empty text */
   }
   return VmdbVmCfgUtil_PutString(acc, key, def, has ? text.c_str() : NULL,
                                  changed);
}


int
VmdbVmCfgUtil_WriteBool(VmdbCtx *ctx, const char *path,
                        VmdbVmCfgAccessor *acc, const char *key, Bool def,
                        uint8 *changed)
{
   Bool value = FALSE;
   int ret = Vmdb_GetBool(ctx, path, &value);
   if (ret < 0) {
      return ret;
   }
   return VmdbVmCfgUtil_PutBool(acc, key, def, value, changed);
}


int
VmdbVmCfgUtil_WriteInt(VmdbCtx *ctx, const char *path, VmdbVmCfgAccessor *acc,
                       const char *key, int32 def, uint8 *changed)
{
   int32 value = 0;
   int ret = Vmdb_GetInt(ctx, path, &value);
   if (ret < 0) {
      return ret;
   }
   return VmdbVmCfgUtil_PutInt(acc, key, def, value, changed);
}


int
VmdbVmCfgUtil_WriteMapped(VmdbCtx *ctx, const char *path,
                          VmdbVmCfgAccessor *acc, const char *key,
                          const char *def, const VmdbVmCfgValueMap *map,
                          uint8 *changed)
{
   std::string text;
   bool has = NodeText(ctx, path, &text, NULL);
   if (has) {
      for (const VmdbVmCfgValueMap *row = map; row->nodeText != NULL; row++) {
         if (text == row->nodeText) {
            return VmdbVmCfgUtil_PutString(acc, key, def, row->fileText, changed);
         }
      }
   }
   return VMDB_E_NOTFOUND;
}


void
VmdbVmCfgUtilPathToKey(const char *relPath, char *key)
{
   size_t n = 0;
   for (const char *p = relPath; *p != '\0' && n < VMDB_PATH_MAX; p++) {
      if (*p == '#') {
         continue;
      }
      key[n++] = *p == '/' ? '.' : *p;
   }
   if (n > 0 && key[n - 1] == '.') {
      n--;
   }
   key[n] = '\0';
}


/*
 * Reading a whole file.
 */

namespace {

struct ReadFileData {
   int status;
   VmdbCtx *ctx;
   bool rootIsElement;
   bool rootIsOneOf;
   size_t rootLen;
};

/* One entry: its name, split at ".", walks the schema from the root; the
 * value lands in the node it reaches. Returns the entry's status. */
int
ReadEntry(const char *name, const char *value, ReadFileData *d)
{
   VmdbCtx *ctx = d->ctx;
   std::string path;
   bool element = d->rootIsElement;
   bool oneOf = d->rootIsOneOf;
   int ret = 0;
   const char *p = name;
   for (;;) {
      while (*p == '.') {
         p++;
      }
      if (*p == '\0') {
         break;
      }
      const char *end = strchr(p, '.');
      std::string comp(p, end != NULL ? (size_t)(end - p) : strlen(p));
      p += comp.size();
      if (comp.find('/') != std::string::npos) {
         /* It would climb or cut across the root: nothing there. */
         return VMDB_E_NOTFOUND;
      }
      if (oneOf) {
         ret = VmdbVmCfgUtil_SetString(ctx, path.c_str(), comp.c_str());
         if (ret < 0) {
            return ret;
         }
      }
      path += (path.empty() ? "" : "/") + std::string(element ? "#" : "") + comp;
      element = false;
      if (d->rootLen + path.size() + 1 > VMDB_PATH_MAX) {
         Warning("VmdbVmCfgUtilReadFileCb: key \"%s\" is too long. Skipped.\n", name);
         return 0;
      }
      std::string node = path + "/";
      uint32 type = SchemaType(ctx, node.c_str(), &ret);
      if (ret < 0) {
         return ret;
      }
      char first[VMDB_PATH_BUF_SIZE];
      char cur[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(ctx, cur);
      if (Vmdb_SetCurrentPath(ctx, node.c_str()) == 0) {
         element = Vmdb_GetFirstChild(ctx, "", first) == 0 &&
                   strcmp(first, "#/") == 0;
         Vmdb_SetCurrentPath(ctx, cur);
      }
      oneOf = type == VMDB_TYPE_ONEOF;
   }
   if (path.empty()) {
      return 0;
   }
   std::string node = path + "/";
   uint32 type = SchemaType(ctx, node.c_str(), &ret);
   if (ret < 0) {
      return ret;
   }
   if (type != VMDB_TYPE_NONE) {
      ret = VmdbVmCfgUtil_SetString(ctx, node.c_str(), value);
   }
   return ret;
}

void
VmdbVmCfgUtilReadFileCb(const char *name, const char *value, int, void *data)
{
   ReadFileData *d = static_cast<ReadFileData *>(data);
   int ret = ReadEntry(name, value, d);
   if (ret == VMDB_E_NOTFOUND) {
      Warning("VmdbVmCfgUtilReadFileCb: No schema for \"%s\". Skipped.\n", name);
      ret = 0;
   } else if (ret < 0) {
      Warning("VmdbVmCfgUtilReadFileCb: \"%s\" not read: %d\n", name, ret);
   }
   d->status = ret;
}

} // namespace


int
VmdbVmCfgUtil_ReadFile(VmdbCtx *ctx, const char *root, const char *file,
                       struct KeyLocatorState *klState,
                       struct KeySafeUserRing *userRing, Bool unsetFirst)
{
   if (root == NULL || *root == '\0' || file == NULL || *file == '\0') {
      return VMDB_E_INVALIDARG;
   }
   Dictionary *dict = Dictionary_Create();
   if (dict == NULL) {
      return VMDB_E_NOMEM;
   }
   if (!Dictionary_Load(dict, file, DICT_LEVEL_TAG_DEFAULT)) {
      Dictionary_Free(dict);
      return VMDB_E_FILENOTFOUND;
   }
   bool locked = !Dictionary_Unlock(dict, userRing, klState, DICT_LEVEL_TAG_DEFAULT);

   char saved[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, saved);
   int ret = Vmdb_SetCurrentPath(ctx, root);
   if (ret == 0 && unsetFirst) {
      ret = Vmdb_Unset(ctx, "");
   }
   if (ret >= 0) {
      int st;
      uint32 type = SchemaType(ctx, "", &st);
      if (st < 0) {
         ret = st;
      } else {
         char abs[VMDB_PATH_BUF_SIZE];
         Vmdb_GetAbsPath(ctx, "", abs);
         ReadFileData d = {0, ctx, VmdbPath_IsArrayElement(abs) != FALSE,
                           type == VMDB_TYPE_ONEOF, strlen(abs)};
         Dictionary_Iterate(dict, VmdbVmCfgUtilReadFileCb, &d, FALSE);
         ret = d.status;
      }
   }
   if (ret >= 0 && locked) {
      ret = VMDB_E_NOKEY;
   }
   Vmdb_SetCurrentPath(ctx, saved);
   Dictionary_Free(dict);
   return ret;
}


/*
 * Writing a whole file.
 */

namespace {

struct WriteFileData {
   Dictionary *dict;
   const char *const *skip;
   char root[VMDB_PATH_BUF_SIZE];
};

int
VmdbVmCfgUtilWriteFileCb(VmdbCtx *ctx, const char *path, void *data)
{
   WriteFileData *d = static_cast<WriteFileData *>(data);
   char rel[VMDB_PATH_BUF_SIZE];
   int ret = VmdbPath_MakeRelative(path, d->root, rel);
   if (ret < 0) {
      return ret;
   }
   if (rel[0] == '\0') {
      return 0;
   }
   if (d->skip != NULL) {
      char schema[VMDB_PATH_BUF_SIZE];
      ret = VmdbPath_GetSchemaPath(rel, schema);
      if (ret < 0) {
         return ret;
      }
      for (const char *const *s = d->skip; *s != NULL; s++) {
         if (strncmp(schema, *s, strlen(*s)) == 0) {
            return 0;
         }
      }
   }
   uint32 type = SchemaType(ctx, path, &ret);
   if (ret < 0) {
      return ret;
   }
   if (type == VMDB_TYPE_NONE) {
      return 0;
   }
   char key[VMDB_PATH_BUF_SIZE];
   VmdbVmCfgUtilPathToKey(rel, key);
   char *value = NULL;
   ret = Vmdb_AllocGet(ctx, NULL, path, &value);
   if (ret < 0) {
      return ret;
   }
   Dict_SetString(d->dict, value != NULL ? value : "", "%s", key);
   free(value);
   return 0;
}

} // namespace


int
VmdbVmCfgUtil_WriteFile(VmdbCtx *ctx, const char *root, const char *file,
                        Bool mustExist, struct KeyLocatorState *klState,
                        struct KeySafeUserRing *userRing, Bool lock,
                        const char *const *skip)
{
   if (root == NULL || *root == '\0' || file == NULL) {
      return VMDB_E_INVALIDARG;
   }
   char saved[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, saved);
   Dictionary *dict = Dictionary_Create();
   if (dict == NULL) {
      return VMDB_E_NOMEM;
   }
   int ret = 0;
   if (!Dictionary_Load(dict, file, DICT_LEVEL_TAG_DEFAULT)) {
      const char *msgs = Msg_GetMessagesAndReset();
      Log("VmdbVmCfgUtil_WriteFile: Could not load dictionary file %s: %s\n",
          file, msgs != NULL ? msgs : "");
      if (mustExist) {
         ret = VMDB_E_FILENOTFOUND;
      }
   } else if (!Dictionary_Unlock(dict, userRing, klState, DICT_LEVEL_TAG_DEFAULT)) {
      ret = VMDB_E_NOKEY;
   }
   if (ret < 0) {
      Dictionary_Free(dict);
      return ret;
   }
   /* The file is rewritten from the subtree alone; the key stays. */
   Dictionary_Clear(dict);

   WriteFileData d;
   d.dict = dict;
   d.skip = skip;
   ret = Vmdb_SetCurrentPath(ctx, root);
   if (ret >= 0) {
      Vmdb_GetAbsPath(ctx, "", d.root);
      ret = Vmdb_WalkTree(ctx, d.root, VmdbVmCfgUtilWriteFileCb, &d,
                          VMDB_WALK_PREORDER);
   }
   if (ret >= 0) {
      bool failed = false;
      bool locked = false;
      if (lock) {
         locked = VmdbVmCfgLockFile(file, FALSE) != FALSE;
         if (!locked) {
            Msg_Append("@&!*@*@(msg.vmdbvmcfg.cantLock)Failed to obtain a "
                       "write lock on the file %s", file);
            failed = true;
         }
      }
      if (!failed && !Dictionary_Write(dict, file)) {
         const char *msgs = Msg_GetMessagesAndReset();
         Log("VmdbCfgUtil_WriteFile: Could not write to dictionary file %s: %s\n",
             file, msgs != NULL ? msgs : "");
         failed = true;
      }
      if (locked) {
         VmdbVmCfgUnlockFile(file, FALSE);
      }
      if (failed) {
         const char *pending = Msg_GetMessages();
         ret = pending != NULL && *pending != '\0' ? VMDB_E_MESSAGE : VMDB_E_FAIL;
      }
   }
   Vmdb_SetCurrentPath(ctx, saved);
   Dictionary_Free(dict);
   return ret;
}

/* vmhsProj.cpp --
 *    Projects: the createProj utility command, loading a managed
 *    project with its policy, preference and settings files, the
 *    watchers that keep those files in step with the project's state
 *    requests, and the project commands addMVM and createRecoveryKey.
 *
 *    Every file a project names is resolved next to the project file and
 *    must stay below that file's directory: the names come from files
 *    and clients, and would otherwise choose any file to read or write.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crypto.h"
#include "cryptoKey.h"
#include "file.h"
#include "keyFile.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "util.h"
#include "uuid.h"
#include "vmdbVmCfg.h"
#include "vmdbVmCfgUtil.h"
#include "vmdbArrayElements.h"
#include "vmhsInt.h"
#include "vmhsProj.h"
#include "vmhsUtil.h"

namespace {

/* What the project file holds of projState/val/: everything but these.
 * A new project's file keeps the MVMs' ldapDirty, but never the
 * directory's credentials either. */
const char *const kProjFileSkip[] = {
   "app/policyState/", "app/prefState/", "host/settingsState/",
   "mvm/#/policyState/", "activeDirectory/username/",
   "activeDirectory/password/", "mvm/#/ldapDirty/", NULL,
};
const char *const kCreateSkip[] = {
   "app/policyState/", "app/prefState/", "host/settingsState/",
   "mvm/#/policyState/", "activeDirectory/username/",
   "activeDirectory/password/", NULL,
};

const char kInvalidPolicyFile[] =
   MSGID(msg.vmhsproj.invalidPolicyFile) "Invalid policy file";
const char kInvalidPrefFile[] =
   MSGID(msg.vmhsproj.invalidPrefFile) "Invalid preferences file";
const char kInvalidSettingsFile[] =
   MSGID(msg.vmhsproj.invalidSettingsFile) "Invalid host settings file";


/* The canonical form of path, whose last parts need not exist yet. */
bool
CanonicalAllowingMissing(const std::string &path, std::string *out)
{
   char buf[PATH_MAX];
   if (realpath(path.c_str(), buf) != NULL) {
      *out = buf;
      return true;
   }
   if (errno != ENOENT) {
      return false;
   }
   std::string p = path;
   while (p.size() > 1 && p[p.size() - 1] == '/') {
      p.pop_back();
   }
   size_t slash = p.rfind('/');
   if (slash == std::string::npos) {
      return false;
   }
   std::string leaf = p.substr(slash + 1);
   if (leaf.empty() || leaf == "." || leaf == "..") {
      /* A missing parent makes ".." mean nothing we could check. */
      return false;
   }
   std::string parent;
   if (!CanonicalAllowingMissing(slash == 0 ? "/" : p.substr(0, slash),
                                 &parent)) {
      return false;
   }
   *out = parent == "/" ? "/" + leaf : parent + "/" + leaf;
   return true;
}


std::string
LocalText(const char *msg)
{
   char *text = Msg_GetString(msg);
   std::string s = text != NULL ? text : "";
   free(text);
   return s;
}


/* A string value (empty when unset); the read's code. */
int
GetString(VmdbCtx *ctx, const std::string &path, std::string *out)
{
   char *value = NULL;
   int ret = Vmdb_AllocGet(ctx, NULL, path.c_str(), &value);
   out->assign(value != NULL ? value : "");
   free(value);
   return ret < 0 ? ret : 0;
}


std::string
AbsPath(VmdbCtx *ctx, const std::string &rel)
{
   char abs[VMDB_PATH_BUF_SIZE];
   if (Vmdb_GetAbsPath(ctx, rel.c_str(), abs) < 0) {
      return rel;
   }
   std::string s = abs;
   if (s.empty() || s[s.size() - 1] != '/') {
      s += "/";
   }
   return s;
}


/* rel (with "../" steps) resolved against the absolute path base. */
std::string
Join(const std::string &base, const char *rel)
{
   char out[VMDB_PATH_BUF_SIZE];
   return VmdbPath_Join(base.c_str(), rel, out) >= 0 ? out : "";
}


/* A new element of the array below state (".../req/#"), absolute. */
int
NewRequest(VmdbCtx *ctx, const std::string &state, std::string *req)
{
   char rel[VMDB_PATH_BUF_SIZE];
   std::string array = state + "req/#";
   int ret = Vmdb_NewArrayIndex(ctx, array.c_str(), rel);
   if (ret < 0) {
      return ret;
   }
   *req = AbsPath(ctx, rel);
   return 0;
}


/* Makes a request of the settings state at state ("…/settingsState/")
 * current, with allVMMemoryLimit "useDefault", and saves the settings
 * file from it. */
int
WriteDefaultSettings(VmdbCtx *ctx, const std::string &state,
                     const std::string &file, char **text)
{
   std::string req;
   int ret = NewRequest(ctx, state, &req);
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, (state + "new").c_str(), req.c_str());
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, (state + "val/allVMMemoryLimit").c_str(),
                     "useDefault");
   }
   if (ret >= 0) {
      ret = VmdbVmCfg_SaveDict(ctx, (state + "val").c_str(), NULL, NULL,
                               VMDBVMCFG_HOST_CONFIG, file.c_str(), text);
   }
   return ret;
}


void
SetLastModified(VmdbCtx *ctx, const std::string &node, const std::string &file)
{
   char *when = File_GetModTimeString(file.c_str());
   if (when != NULL) {
      Vmdb_Set(ctx, node.c_str(), when);
   }
   free(when);
}


std::string
ErrnoText()
{
   return errno != 0 ? strerror(errno) : "";
}


/* One state-request watcher's work: the request and the project. */
typedef int (*ReqFn)(VmdbCtx *ctx, VMHSPROJ *p, const std::string &req,
                     std::string *text);

void
ServeRequests(VMHSPROJ *p, VmdbUpdate *changes, ReqFn fn)
{
   for (const VmdbUpdate *u = changes; u != NULL; u = u->next) {
      char req[VMDB_PATH_BUF_SIZE];
      if (!VMHSUtilRequestOf(u, req)) {
         continue;
      }
      VmdbCtx *ctx = NULL;
      int ret = Vmdb_CloneCtx(p->ctx,
                              VMDB_CLONE_USER | VMDB_CLONE_CALLBACKS |
                                 VMDB_CLONE_PATH,
                              &ctx);
      std::string text;
      std::string reqPath = req;
      if (reqPath[reqPath.size() - 1] != '/') {
         reqPath += "/";
      }
      if (ret >= 0) {
         ret = fn(ctx, p, reqPath, &text);
      }
      VMHSReqFinish(ctx != NULL ? ctx : p->ctx, req, ret,
                    text.empty() ? NULL : text.c_str());
      Vmdb_FreeCtx(ctx);
   }
}


/* The file named by the string node nameNode, checked: 0 and *file, or
 * -6 with *text. */
int
NamedFile(VmdbCtx *ctx, VMHSPROJ *p, const std::string &nameNode,
          const char *invalid, std::string *file, std::string *text)
{
   std::string name;
   int ret = GetString(ctx, nameNode, &name);
   if (ret < 0) {
      return ret;
   }
   if (name.empty() || VMHSProjFileInDir(p->filePath, name.c_str(), file) < 0) {
      *text = LocalText(invalid);
      return VMDB_E_INVALIDARG;
   }
   return 0;
}


int
ProjStateNew(VmdbCtx *ctx, VMHSPROJ *p, const std::string &req,
             std::string *text)
{
   (void)text;
   std::string proj = p->path;
   std::string val = proj + "projState/val/";
   /* The directory's credentials live in the database only. */
   char *user = NULL;
   char *password = NULL;
   int ret = Vmdb_AllocGet(ctx, NULL,
                           (req + "val/activeDirectory/username").c_str(),
                           &user);
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL,
                          (req + "val/activeDirectory/password").c_str(),
                          &password);
   }
   if (ret >= 0) {
      ret = VmdbVmCfgUtil_WriteFile(ctx, (req + "val/").c_str(), p->filePath,
                                    FALSE, NULL, NULL, TRUE, kProjFileSkip);
   }
   if (ret >= 0) {
      ret = VmdbVmCfgUtil_ReadFile(ctx, val.c_str(), p->filePath, NULL, NULL,
                                   FALSE);
   }
   if (ret >= 0) {
      SetLastModified(ctx, proj + "lastModified", p->filePath);
      ret = Vmdb_Set(ctx, (val + "activeDirectory/username").c_str(),
                     user != NULL ? user : "");
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, (val + "activeDirectory/password").c_str(),
                     password != NULL ? password : "");
   }
   if (ret >= 0) {
      size_t reqLen = req.size();
      for (const std::string &m : VmdbArrayElements(ctx, req + "val/mvm/#")) {
         std::string dirty;
         ret = GetString(ctx, m + "ldapDirty", &dirty);
         if (ret >= 0 && !dirty.empty()) {
            /* The same element name below the project's own state. */
            ret = Vmdb_Set(ctx, (val + m.substr(reqLen + 4) + "ldapDirty").c_str(),
                           dirty.c_str());
         }
         if (ret < 0) {
            break;
         }
      }
   }
   if (password != NULL) {
      Crypto_Zero(password, strlen(password));
   }
   free(password);
   free(user);
   return ret;
}


int
AppPolicyStateNew(VmdbCtx *ctx, VMHSPROJ *p, const std::string &req,
                  std::string *text)
{
   std::string file;
   int ret = NamedFile(ctx, p, Join(req, "../../../policyFile"), kInvalidPolicyFile,
                       &file, text);
   if (ret < 0) {
      return ret;
   }
   ret = VmdbVmCfgUtil_WriteFile(ctx, (req + "val/").c_str(), file.c_str(),
                                 TRUE, NULL, NULL, TRUE, NULL);
   if (ret < 0) {
      Msg_Reset(FALSE);
      *text = LocalText(MSGID(msg.vmhsproj.policyWriteFailed)
                        "Could not write policy file");
      return ret;
   }
   ret = VmdbVmCfgUtil_ReadFile(ctx, Join(req, "../../val/").c_str(),
                                file.c_str(), NULL, NULL, FALSE);
   if (ret >= 0) {
      SetLastModified(ctx, std::string(p->path) + "lastModified", file);
   }
   return ret;
}


int
MvmPolicyStateNew(VmdbCtx *ctx, VMHSPROJ *p, const std::string &req,
                  std::string *text)
{
   std::string file;
   int ret = NamedFile(ctx, p, Join(req, "../../../policyFile"), kInvalidPolicyFile,
                       &file, text);
   if (ret >= 0) {
      ret = Vmdb_SetBool(ctx, Join(req, "../../../ldapDirty").c_str(), FALSE);
   }
   if (ret >= 0) {
      SetLastModified(ctx, std::string(p->path) + "lastModified", file);
   }
   return ret;
}


int
AppPrefStateNew(VmdbCtx *ctx, VMHSPROJ *p, const std::string &req,
                std::string *text)
{
   std::string file;
   int ret = NamedFile(ctx, p, Join(req, "../../../prefFile"), kInvalidPrefFile,
                       &file, text);
   if (ret < 0) {
      return ret;
   }
   std::string val = std::string(p->path) + "projState/val/app/prefState/val";
   char *msg = NULL;
   ret = VmdbVmCfg_SaveDict(ctx, val.c_str(), NULL, NULL, VMDBVMCFG_PREFS,
                            file.c_str(), &msg);
   if (ret >= 0) {
      free(msg);
      msg = NULL;
      ret = VmdbVmCfg_LoadDict(ctx, val.c_str(), NULL, NULL, VMDBVMCFG_PREFS,
                               file.c_str(), &msg);
   }
   if (msg != NULL) {
      *text = msg;
      free(msg);
   }
   if (ret >= 0) {
      SetLastModified(ctx, std::string(p->path) + "lastModified", p->filePath);
   }
   return ret;
}


void
VMHSPROJCbProjStateNew(void *data, VmdbUpdate *changes)
{
   ServeRequests((VMHSPROJ *)data, changes, ProjStateNew);
}


void
VMHSPROJCbAppPolicyStateNew(void *data, VmdbUpdate *changes)
{
   ServeRequests((VMHSPROJ *)data, changes, AppPolicyStateNew);
}


void
VMHSPROJCbMvmPolicyStateNew(void *data, VmdbUpdate *changes)
{
   ServeRequests((VMHSPROJ *)data, changes, MvmPolicyStateNew);
}


void
VMHSPROJCbAppPrefStateNew(void *data, VmdbUpdate *changes)
{
   ServeRequests((VMHSPROJ *)data, changes, AppPrefStateNew);
}


/* The first free name of dirName, "dirName 2" … "dirName 99" next to
 * the project file (99 when all are taken). */
std::string
ChooseMvmDir(const char *projFile, const std::string &dirName)
{
   std::string name = dirName;
   for (int n = 2; n <= 99; n++) {
      char *full = Util_DeriveFileName(projFile, name.c_str(), NULL);
      bool taken = full != NULL && File_Exists(full);
      free(full);
      if (!taken) {
         break;
      }
      name = dirName + " " + std::to_string(n);
   }
   return name;
}


int
AddOneMvm(VmdbCtx *ctx, VMHSPROJ *p, const std::string &in,
          std::string *text)
{
   std::string dirName, policyFile;
   int ret = GetString(ctx, in + "dirName", &dirName);
   if (ret >= 0) {
      ret = GetString(ctx, in + "val/policyFile", &policyFile);
   }
   if (ret < 0) {
      return ret;
   }
   if (dirName.empty()) {
      *text = LocalText(MSGID(msg.vmhsproj.noMVMDir)
                        "No directory specified for added MVM");
      return VMDB_E_INVALIDARG;
   }
   /* The name of the policy file itself is needed before anything is
    * made: prefixed with the directory it is never empty again. */
   std::string dir;
   std::string chosen = ChooseMvmDir(p->filePath, dirName);
   if (policyFile.empty() ||
       VMHSProjFileInDir(p->filePath, chosen.c_str(), &dir) < 0) {
      *text = LocalText(kInvalidPolicyFile);
      return VMDB_E_INVALIDARG;
   }
   std::string named = chosen + "/" + policyFile;
   std::string file;
   if (VMHSProjFileInDir(p->filePath, named.c_str(), &file) < 0) {
      *text = LocalText(kInvalidPolicyFile);
      return VMDB_E_INVALIDARG;
   }
   ret = VMHSUtilFile_MakeDirs(dir.c_str());
   if (ret < 0) {
      return ret;
   }
   ret = Vmdb_Set(ctx, (in + "val/policyFile").c_str(), named.c_str());
   char rel[VMDB_PATH_BUF_SIZE];
   std::string mvms = std::string(p->path) + "projState/val/mvm/#";
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(ctx, mvms.c_str(), rel);
   }
   if (ret >= 0) {
      ret = Vmdb_CopyTree(ctx, ctx, (in + "val/").c_str(),
                          AbsPath(ctx, rel).c_str());
   }
   if (ret >= 0) {
      ret = VmdbVmCfgUtil_WriteFile(ctx, (in + "val/policyState/val/").c_str(),
                                    file.c_str(), FALSE, NULL, NULL, TRUE,
                                    NULL);
   }
   return ret;
}


void
VMHSPROJCbAddMVM(VmdbCtx *ctx, const char *cmdPath, void *arg)
{
   VMHSPROJ *p = (VMHSPROJ *)arg;
   std::string cmd = AbsPath(ctx, cmdPath);
   std::string val = std::string(p->path) + "projState/val/";
   std::string text;
   int ret = 0;
   for (const std::string &in : VmdbArrayElements(ctx, cmd + "in/mvm/#")) {
      ret = AddOneMvm(ctx, p, in, &text);
      if (ret < 0) {
         break;
      }
   }
   if (ret >= 0) {
      ret = VmdbVmCfgUtil_WriteFile(ctx, val.c_str(), p->filePath, FALSE,
                                    NULL, NULL, TRUE, kProjFileSkip);
   }
   if (ret >= 0) {
      ret = VmdbVmCfgUtil_ReadFile(ctx, val.c_str(), p->filePath, NULL, NULL,
                                   FALSE);
   }
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, text.c_str());
      return;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}


/* Writes the key pair of the recovery key; 0 and the public key file,
 * or -1 with *text. */
int
WriteRecoveryKeys(const char *keyName, const char *keyDir,
                  const char *password, std::string *pubFile,
                  std::string *text)
{
   const CryptoCipher *cipher = NULL;
   CryptoKey *key = NULL;
   CryptoKey *pub = NULL;
   CryptoError err = CryptoCipher_FromString("RSA-2048", &cipher);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoKey_Generate(cipher, &key);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoKey_GetPublicKey(key, &pub);
   }
   std::string privFile = std::string(keyDir) + keyName + ".priv";
   *pubFile = std::string(keyDir) + keyName + ".pub";
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = KeyFile_Write(key, password, privFile.c_str());
      if (err == CRYPTO_ERROR_SUCCESS) {
         err = KeyFile_Write(pub, NULL, pubFile->c_str());
         if (err != CRYPTO_ERROR_SUCCESS) {
            File_UnlinkIfExists(privFile.c_str());
         }
      }
   }
   CryptoKey_Free(pub);
   CryptoKey_Free(key);
   if (err != CRYPTO_ERROR_SUCCESS) {
      /* The library's own text: errno says nothing about a failed
       * look-up. */
      *text = err == CRYPTO_ERROR_IO_ERROR && errno != 0
                 ? ErrnoText() : Crypto_ErrorText(err);
      return VMDB_E_FAIL;
   }
   return 0;
}


void
VMHSPROJCbCreateRecoveryKey(VmdbCtx *ctx, const char *cmdPath)
{
   std::string keyName, keyDir;
   char *password = NULL;
   int ret = GetString(ctx, "in/keyName", &keyName);
   if (ret >= 0) {
      ret = GetString(ctx, "in/keyDir", &keyDir);
   }
   int pw = Vmdb_AllocGet(ctx, NULL, "in/password", &password);
   /* Read once, then gone from the database. */
   Vmdb_Unset(ctx, "in/password");
   if (ret >= 0) {
      ret = pw;
   }
   std::string text;
   std::string pubFile;
   if (ret >= 0 && (keyName.empty() || keyDir.empty() || password == NULL ||
                    password[0] == '\0')) {
      text = LocalText(MSGID(msg.vmhsproj.errRecoveryKeyArgs)
                       "Invalid arguments to create recovery key.");
      ret = VMDB_E_INVALIDARG;
   }
   if (ret >= 0) {
      ret = WriteRecoveryKeys(keyName.c_str(), keyDir.c_str(), password,
                              &pubFile, &text);
   }
   if (password != NULL) {
      Crypto_Zero(password, strlen(password));
      free(password);
   }
   if (ret >= 0 && Vmdb_Set(ctx, "out/publicKey", pubFile.c_str()) < 0) {
      File_UnlinkIfExists(pubFile.c_str());
      File_UnlinkIfExists((keyDir + keyName + ".priv").c_str());
      text = ErrnoText();
      ret = VMDB_E_FAIL;
   }
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, text.c_str());
      return;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}


/* The file of a createProj kind: its name from projVal/<node>, empty:
 * -1 with the kind's text, outside the project's directory: -6. */
int
CreateProjFile(VmdbCtx *ctx, const char *projFile, const std::string &node,
               const char *invalid, std::string *file, std::string *text)
{
   std::string name;
   int ret = GetString(ctx, node, &name);
   if (ret < 0) {
      return ret;
   }
   if (name.empty()) {
      *text = invalid;
      return VMDB_E_FAIL;
   }
   if (VMHSProjFileInDir(projFile, name.c_str(), file) < 0) {
      *text = invalid;
      return VMDB_E_INVALIDARG;
   }
   return 0;
}


int
CreateProj(VmdbCtx *ctx, std::string *text)
{
   std::string file;
   int ret = GetString(ctx, "in/file", &file);
   if (ret < 0) {
      return ret;
   }
   if (file.empty()) {
      *text = "createProj.invalidProjFile";
      return VMDB_E_FAIL;
   }
   const std::string projVal = AbsPath(ctx, "in/projVal");
   Bool flag = FALSE;
   errno = 0;
   if (Vmdb_GetBool(ctx, "in/createDir", &flag) >= 0 && flag &&
       (ret = VMHSUtilFile_MakeParentDir(file.c_str())) < 0) {
      *text = ErrnoText();
      return ret;
   }
   if (Vmdb_GetBool(ctx, "in/createContentsDir", &flag) >= 0 && flag) {
      char *contents = Util_DeriveFileName(file.c_str(), "Project contents",
                                           NULL);
      ret = contents != NULL ? VMHSUtilFile_MakeDirs(contents) : VMDB_E_NOMEM;
      free(contents);
      if (ret < 0) {
         *text = ErrnoText();
         return ret;
      }
   }

   char *keyText = NULL;
   size_t keyLength = 0;
   if (Vmdb_GetBool(ctx, "in/createObfuscationKey", &flag) >= 0 && flag) {
      CryptoKey *key = NULL;
      bool ok = Obfuskey_GenerateKey(&key) &&
                CryptoKey_Export(key, NULL, &keyText, &keyLength) ==
                   CRYPTO_ERROR_SUCCESS;
      CryptoKey_Free(key);
      if (!ok) {
         return VMDB_E_FAIL;
      }
   }
   struct KeyText {
      char *&t;
      size_t n;
      ~KeyText() {
         if (t != NULL) {
            Crypto_Zero(t, n);
            free(t);
         }
      }
   } keyHolder{keyText, keyLength};

   char *uuid = UUID_CreateRandom();
   if (uuid == NULL) {
      return VMDB_E_NOMEM;
   }
   std::string projId = uuid;
   free(uuid);
   ret = Vmdb_Set(ctx, (projVal + "projid").c_str(), projId.c_str());
   if (ret >= 0) {
      errno = 0;
      ret = VmdbVmCfgUtil_WriteFile(ctx, projVal.c_str(), file.c_str(), FALSE,
                                    NULL, NULL, TRUE, kCreateSkip);
   }
   if (ret < 0) {
      *text = ErrnoText();
      return ret;
   }

   std::string policyFile;
   ret = CreateProjFile(ctx, file.c_str(), projVal + "app/policyFile",
                        "createProj.invalidAppPolicy", &policyFile, text);
   if (ret < 0) {
      return ret;
   }
   const std::string policyVal = projVal + "app/policyState/val/";
   if (keyText != NULL) {
      ret = Vmdb_Set(ctx, (policyVal + "uiExpose/keys/configProtectKey").c_str(),
                     keyText);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, (policyVal + "uiExpose/support/projid").c_str(),
                     projId.c_str());
   }
   if (ret >= 0) {
      errno = 0;
      ret = VMHSProjCreatePrivateFile(policyFile.c_str());
   }
   if (ret >= 0) {
      ret = VmdbVmCfgUtil_WriteFile(ctx, policyVal.c_str(), policyFile.c_str(),
                                    FALSE, NULL, NULL, TRUE, NULL);
   }
   if (ret < 0) {
      *text = ErrnoText();
      return ret;
   }

   std::string prefFile;
   ret = CreateProjFile(ctx, file.c_str(), projVal + "app/prefFile",
                        "createProj.invalidAppPrefs", &prefFile, text);
   if (ret < 0) {
      return ret;
   }
   const std::string prefState = projVal + "app/prefState/";
   std::string req;
   ret = NewRequest(ctx, prefState, &req);
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, (prefState + "new").c_str(), req.c_str());
   }
   if (ret >= 0 &&
       Vmdb_CheckSchemaPath(ctx, (req + "val/support/projid").c_str()) != 0) {
      /* The preference record has no place for it. */
      Log("VMHSCbUtilProjCreateProj: the preferences hold no project id.\n");
   }
   char *msg = NULL;
   if (ret >= 0) {
      errno = 0;
      ret = VmdbVmCfg_SaveDict(ctx, (prefState + "val").c_str(), NULL, NULL,
                               VMDBVMCFG_PREFS, prefFile.c_str(), &msg);
   }
   if (ret < 0) {
      *text = msg != NULL ? msg : ErrnoText();
      free(msg);
      return ret;
   }
   free(msg);
   msg = NULL;

   std::string settingsFile;
   ret = CreateProjFile(ctx, file.c_str(), projVal + "host/settingsFile",
                        "createProj.invalidHostSettings", &settingsFile, text);
   if (ret < 0) {
      return ret;
   }
   errno = 0;
   ret = WriteDefaultSettings(ctx, projVal + "host/settingsState/",
                              settingsFile, &msg);
   if (ret < 0) {
      *text = msg != NULL ? msg : ErrnoText();
   }
   free(msg);
   return ret;
}

} // namespace


int
VMHSProjFileInDir(const char *projFile, const char *name, std::string *out)
{
   if (projFile == NULL || name == NULL || name[0] == '\0') {
      return VMDB_E_INVALIDARG;
   }
   char *derived = Util_DeriveFileName(projFile, name, NULL);
   char *dir = NULL;
   char *base = NULL;
   File_GetPathName(projFile, &dir, &base);
   std::string projDir, path;
   bool ok = derived != NULL && dir != NULL &&
             CanonicalAllowingMissing(dir[0] != '\0'       ? dir
                                      : projFile[0] == '/' ? "/"
                                                           : ".",
                                      &projDir) &&
             CanonicalAllowingMissing(derived, &path);
   free(derived);
   free(dir);
   free(base);
   if (!ok) {
      return VMDB_E_INVALIDARG;
   }
   std::string prefix = projDir == "/" ? "/" : projDir + "/";
   if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
      return VMDB_E_INVALIDARG;
   }
   *out = path;
   return 0;
}


int
VMHSProjCreatePrivateFile(const char *path)
{
   int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
   if (fd >= 0) {
      close(fd);
      return 0;
   }
   return errno == EEXIST ? 0 : VMDB_E_FAIL;
}


void
VMHSCbUtilProjCreateProj(VmdbCtx *ctx, const char *cmdPath)
{
   std::string text;
   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = CreateProj(ctx, &text);
   }
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, text.c_str());
      return;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}


int
VMHSPROJLoadProj(VMHSPROJ *p, char **text)
{
   *text = NULL;
   VmdbCtx *ctx = NULL;
   int ret = Vmdb_AllocCtxWithUser(Vmdb_GetDb(p->hs->ctx), p->userName, &ctx);
   if (ret < 0) {
      return ret;
   }
   std::string msgText;
   ret = Vmdb_BeginTransaction(ctx);
   const bool inTransaction = ret >= 0;
   const std::string proj = p->path;
   const std::string val = proj + "projState/val/";
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, proj.c_str());
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "host", p->hs->hostPath);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "projPath", p->filePath);
   }
   if (ret >= 0) {
      ret = VmdbVmCfgUtil_ReadFile(ctx, val.c_str(), p->filePath, NULL, NULL,
                                   FALSE);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, val.c_str());
   }
   if (ret >= 0) {
      char *resources = Util_DeriveFileName(p->filePath, "Project Resources",
                                            NULL);
      if (resources == NULL) {
         ret = VMDB_E_NOMEM;
      } else if (!File_IsDirectory(resources)) {
         ret = VMHSUtilFile_MakeDirs(resources);
      }
      free(resources);
   }

   std::string name, file;
   if (ret >= 0) {
      ret = GetString(ctx, "app/prefFile", &name);
   }
   if (ret >= 0 && name.empty()) {
      ret = Vmdb_Set(ctx, "app/prefFile", "preferences.ini");
   } else if (ret >= 0) {
      if (VMHSProjFileInDir(p->filePath, name.c_str(), &file) < 0) {
         msgText = LocalText(kInvalidPrefFile);
         ret = VMDB_E_INVALIDARG;
      } else {
         char *msg = NULL;
         if (VmdbVmCfg_LoadDict(ctx, (val + "app/prefState/val").c_str(),
                                NULL, NULL, VMDBVMCFG_PREFS, file.c_str(),
                                &msg) < 0) {
            Warning("VMHSPROJLoadConfig: Could not load application "
                    "preferences file %s.\n", file.c_str());
         }
         free(msg);
      }
   }

   if (ret >= 0) {
      ret = GetString(ctx, "app/policyFile", &name);
   }
   if (ret >= 0 && name.empty()) {
      ret = Vmdb_Set(ctx, "app/policyFile", "app.hvpl");
   } else if (ret >= 0) {
      if (VMHSProjFileInDir(p->filePath, name.c_str(), &file) < 0) {
         msgText = LocalText(kInvalidPolicyFile);
         ret = VMDB_E_INVALIDARG;
      } else if (!File_Exists(file.c_str())) {
         Log("VMHSPROJLoadConfig: App policy file not found %s\n",
             file.c_str());
      } else if (VmdbVmCfgUtil_ReadFile(ctx,
                                        (val + "app/policyState/val").c_str(),
                                        file.c_str(), NULL, NULL, FALSE) < 0) {
         char *t = Msg_Format(MSGID(msg.vmhsproj.loadAppPolicyFail)
                              "Could not load application policy file %s.\n",
                              file.c_str());
         msgText = t != NULL ? t : "";
         free(t);
         ret = VMDB_E_MESSAGE;
      }
   }

   if (ret >= 0) {
      ret = GetString(ctx, "host/settingsFile", &name);
   }
   if (ret >= 0 && name.empty()) {
      ret = Vmdb_Set(ctx, "host/settingsFile", "config.ini");
   } else if (ret >= 0) {
      char *msg = NULL;
      if (VMHSProjFileInDir(p->filePath, name.c_str(), &file) < 0) {
         msgText = LocalText(kInvalidSettingsFile);
         ret = VMDB_E_INVALIDARG;
      } else if (File_Exists(file.c_str())) {
         ret = VmdbVmCfg_LoadDict(ctx, (val + "host/settingsState/val").c_str(),
                                  NULL, NULL, VMDBVMCFG_HOST_CONFIG,
                                  file.c_str(), &msg);
      } else {
         ret = WriteDefaultSettings(ctx, val + "host/settingsState/", file,
                                    &msg);
      }
      if (ret < 0 && msg != NULL) {
         msgText = msg;
      }
      free(msg);
   }

   int number = 1;
   std::vector<std::string> mvms;
   if (ret >= 0) {
      mvms = VmdbArrayElements(ctx, val + "mvm/#");
   }
   for (const std::string &m : mvms) {
      Bool present = FALSE;
      if (ret < 0) {
         break;
      }
      if (Vmdb_GetBool(ctx, (m + "present").c_str(), &present) < 0 ||
          !present) {
         continue;
      }
      ret = GetString(ctx, m + "policyFile", &name);
      if (ret < 0) {
         break;
      }
      if (name.empty()) {
         std::string def = "vmPolicy " + std::to_string(number++) + ".hvpl";
         ret = Vmdb_Set(ctx, (m + "policyFile").c_str(), def.c_str());
      } else if (VMHSProjFileInDir(p->filePath, name.c_str(), &file) < 0) {
         msgText = LocalText(kInvalidPolicyFile);
         ret = VMDB_E_INVALIDARG;
      } else if (!File_Exists(file.c_str())) {
         Log("VMHSPROJLoadConfig: VM policy file not found %s\n",
             file.c_str());
      } else if (VmdbVmCfgUtil_ReadFile(ctx, (m + "policyState/val").c_str(),
                                        file.c_str(), NULL, NULL, FALSE) < 0) {
         char *t = Msg_Format(MSGID(msg.vmhsproj.loadVmPolicyFail)
                              "Could not load virtual machine policy file "
                              "%s.\n", file.c_str());
         msgText = t != NULL ? t : "";
         free(t);
         ret = VMDB_E_MESSAGE;
      }
   }

   if (inTransaction) {
      int end = Vmdb_EndTransaction(ctx, ret >= 0);
      if (ret >= 0) {
         ret = end;
      }
   }
   if (ret >= 0) {
      Vmdb_SetCurrentPath(ctx, proj.c_str());
      SetLastModified(ctx, "lastModified", p->filePath);
      ret = Vmdb_SetBool(ctx, "present", TRUE);
   }
   if (ret < 0) {
      Warning("VMHSPROJLoadProj failed: %s\n", Vmdb_GetErrorText(ret));
      if (!msgText.empty()) {
         *text = strdup(msgText.c_str());
      }
   }
   Vmdb_FreeCtx(ctx);
   return ret;
}


int
VMHSPROJCb_RegisterCallbacks(VMHSPROJ *p)
{
   struct Watch {
      const char *path;
      VMHSCbFn fn;
   };
   static const Watch kWatches[] = {
      {"projState/new", VMHSPROJCbProjStateNew},
      {"projState/val/mvm/#/policyState/new", VMHSPROJCbMvmPolicyStateNew},
      {"projState/val/app/policyState/new", VMHSPROJCbAppPolicyStateNew},
      {"projState/val/app/prefState/new", VMHSPROJCbAppPrefStateNew},
   };
   const Bool impersonate = (p->hs->flags & VMHS_FLAG_SINGLE_USER) == 0;
   int ret = Vmdb_SetCurrentPath(p->ctx, p->path);
   for (const Watch &w : kWatches) {
      if (ret >= 0) {
         ret = Vmdb_RegisterCallback(p->ctx, w.path,
                                     VMDB_CBMASK_LIST | VMDB_CBMASK_HELD,
                                     (VmdbCbFunction)w.fn);
      }
   }
   if (ret >= 0) {
      ret = VMHSCmd_SetCurrentPath(p->cmdCtx, p->path);
   }
   if (ret >= 0) {
      ret = VMHSCmd_SetCurrentPath(p->cmdCtx, "cmd/##/op");
   }
   if (ret >= 0) {
      ret = VMHSCmd_RegisterCbWithArg(p->cmdCtx, "addMVM", VMHSPROJCbAddMVM,
                                      impersonate, p);
   }
   if (ret >= 0) {
      ret = VMHSCmd_RegisterCb(p->cmdCtx, "createRecoveryKey",
                               VMHSPROJCbCreateRecoveryKey, impersonate, FALSE);
   }
   if (ret < 0) {
      Log("VMHSPROJCb_RegisterCallbacks failed: ret = %s\n",
          Vmdb_GetErrorText(ret));
   }
   return ret;
}

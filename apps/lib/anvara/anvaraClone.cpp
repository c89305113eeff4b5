/* anvaraClone.cpp --
 *    Clones of a VM from one of its snapshots: the snapshot library makes
 *    the clone, then the clone gets an object file of its own made from
 *    the source's (a new VMId, its own configuration name, out of any
 *    team, its LAN-segment adapters bridged), made under a staged name
 *    and put in place only whole.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "anvaraSnapshotInt.h"
#include "dictionary.h"
#include "file.h"
#include "log.h"
#include "uuid.h"
#include "vm_assert.h"

namespace {

const char EXTENDED_CONFIG_KEY[] = "extendedConfigFile";
const char ANVARA_FILE_KEY[] = "anvaraFile";
const int NUM_ETHERNET = 4;


std::string
LastComponent(const std::string &path)
{
   size_t slash = path.rfind('/');
   return slash == std::string::npos ? path : path.substr(slash + 1);
}


std::string
DirectoryOf(const std::string &path)
{
   size_t slash = path.rfind('/');
   return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}


/* The clone's object file: its configuration path with the extension of
 * the file name (a "." in a directory name is no extension) replaced. */
std::string
ObjectPathOf(const std::string &cfg)
{
   size_t slash = cfg.rfind('/');
   size_t dot = cfg.rfind('.');
   std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? cfg.substr(0, dot)
                         : cfg;
   return base + ".hvxf";
}


/* The source's object file name: "extendedConfigFile", else
 * "anvaraFile"; empty when it has neither. */
std::string
SourceObjectName(Dictionary *dict)
{
   for (const char *key : { EXTENDED_CONFIG_KEY, ANVARA_FILE_KEY }) {
      char *value = Dict_GetString(dict, nullptr, "%s", key);
      std::string v = value != nullptr ? value : "";
      free(value);
      if (!v.empty()) {
         return LastComponent(v);
      }
   }
   return std::string();
}


/* The clone's adapters on a LAN segment go to the bridged network and
 * stay unconnected at power-on. */
void
BridgeSegmentNics(Dictionary *dict)
{
   for (int i = 0; i < NUM_ETHERNET; i++) {
      if (!Dict_GetBool(dict, FALSE, "ethernet%d.present", i)) {
         continue;
      }
      char *type = Dict_GetString(dict, nullptr, "ethernet%d.connectionType", i);
      bool pvn = type != nullptr && strcasecmp(type, "pvn") == 0;
      free(type);
      if (!pvn) {
         continue;
      }
      Dict_SetString(dict, "bridged", "ethernet%d.connectionType", i);
      std::string id = "ethernet" + std::to_string(i) + ".pvnId";
      if (!Dictionary_NotSet(dict, id.c_str())) {
         Dictionary_Unset(dict, id.c_str());
      }
      Dict_SetBool(dict, FALSE, "ethernet%d.startConnected", i);
   }
}


/* The object file's edits: out of any team, a new identity, the clone's
 * configuration name. */
AnvaraError
FixObjectFile(const std::string &objectPath, const std::string &cloneCfg)
{
   AnvaraObjectFile *file = nullptr;
   AnvaraError err =
      AnvaraFile_OpenOfType(nullptr, objectPath.c_str(), ANVARA_FILE_TYPE_VM, &file);
   if (err == ANVARA_FILE_ERROR) {
      err = ANVARA_VM_NOT_FOUND;
   }
   AnvaraFileNode *group = nullptr;
   if (err == ANVARA_OK) {
      err = AnvaraFile_GetGroup(file, nullptr, "VM", 0, &group);
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_RemoveAllElements(file, group, "VMTeamId");
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_RemoveAllElements(file, group, "ParentVMTeamPathName");
   }
   if (err == ANVARA_OK) {
      char *id = UUID_CreateRandom();
      if (id == nullptr) {
         PANIC_MEM_FAILURE();
      }
      err = AnvaraFile_SetString(file, group, "VMId", 0, id);
      free(id);
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_SetString(file, group, "vmxPathName", 0,
                                 LastComponent(cloneCfg).c_str());
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_Save(file);
   }
   if (file != nullptr) {
      AnvaraFile_Release(file);
   }
   return err;
}


/* The clone's name staged for what replaces it: "<config name>~<name>"
 * beside it, which a later clone under the name clears when a stop left
 * it. */
std::string
StagedName(const std::string &cloneCfg, const std::string &path)
{
   return DirectoryOf(cloneCfg) + "/" + LastComponent(cloneCfg) + "~" + LastComponent(path);
}


/* The fixed configuration replaces the clone's in one rename, so a stop
 * leaves the one or the other and no writer's temporary of its own. */
bool
WriteConfig(Dictionary *dict, const std::string &cloneCfg)
{
   std::string staged = StagedName(cloneCfg, cloneCfg);
   if (Dictionary_Write(dict, staged.c_str()) && rename(staged.c_str(), cloneCfg.c_str()) == 0) {
      return true;
   }
   unlink(staged.c_str());
   return false;
}


/* Gives the fixed object file its name without replacing a file there:
 * a hard link, so that until the staged name goes both are one file and
 * the next clone under this name knows a leftover as its own. */
AnvaraError
PublishObjectFile(const std::string &staged, const std::string &object)
{
   if (link(staged.c_str(), object.c_str()) == 0) {
      return ANVARA_OK;
   }
   if (errno != EEXIST && (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) &&
       !File_Exists(object.c_str()) && rename(staged.c_str(), object.c_str()) == 0) {
      return ANVARA_OK;
   }
   Log("anvara: won't overwrite %s for the clone\n", object.c_str());
   return ANVARA_FILE_ERROR;
}

} // namespace


AnvaraError
AnvaraVMFixClone(const char *sourceCfg, const char *cloneCfg)
{
   if (sourceCfg == nullptr || cloneCfg == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   Dictionary *source = Dictionary_Create();
   Dictionary *clone = Dictionary_Create();
   std::string cloneObject, staged;
   bool copied = false;
   bool published = false;
   AnvaraError err = ANVARA_OK;
   if (!File_Exists(sourceCfg) || !File_Exists(cloneCfg)) {
      err = ANVARA_FILE_NOT_FOUND;
   } else if (!Dictionary_Load(source, sourceCfg, DICT_LEVEL_TAG_DEFAULT) ||
              !Dictionary_Load(clone, cloneCfg, DICT_LEVEL_TAG_DEFAULT)) {
      err = ANVARA_CANNOT_READ_VM_CONFIG;
   }
   std::string name = err == ANVARA_OK ? SourceObjectName(source) : std::string();
   if (err == ANVARA_OK && !name.empty()) {
      std::string sourceObject = DirectoryOf(sourceCfg) + "/" + name;
      cloneObject = ObjectPathOf(cloneCfg);
      /* Made and fixed under the clone's staged name, put in place only
       * whole, and never over a file that is there. */
      staged = StagedName(cloneCfg, cloneObject);
      copied = !File_Exists(cloneObject.c_str()) &&
               File_CopyFromNameToName(sourceObject.c_str(), staged.c_str(),
                                       FILE_CREATE_OVERWRITE);
      if (!copied && File_Exists(cloneObject.c_str())) {
         Log("anvara: won't overwrite %s for the clone %s\n", cloneObject.c_str(), cloneCfg);
         err = ANVARA_FILE_ERROR;
      } else if (!copied) {
         /* The clone must not keep the source's object file, and with
          * it its identity: it gets a fresh one at its first open. */
         Log("anvara: cannot copy %s for the clone %s\n", sourceObject.c_str(), cloneCfg);
         Dictionary_Unset(clone, EXTENDED_CONFIG_KEY);
         if (!WriteConfig(clone, cloneCfg)) {
            err = ANVARA_FILE_ERROR;
         }
      } else {
         err = FixObjectFile(staged, cloneCfg);
         if (err == ANVARA_OK) {
            err = PublishObjectFile(staged, cloneObject);
            published = err == ANVARA_OK;
         }
         if (err == ANVARA_OK) {
            Dict_SetString(clone, LastComponent(cloneObject).c_str(), "%s",
                           EXTENDED_CONFIG_KEY);
            Dict_SetBool(clone, FALSE, "inVMTeam");
            BridgeSegmentNics(clone);
            if (!WriteConfig(clone, cloneCfg)) {
               err = ANVARA_FILE_ERROR;
            }
         }
      }
   }
   Dictionary_Free(source);
   Dictionary_Free(clone);
   if (err != ANVARA_OK && published) {
      File_UnlinkIfExists(cloneObject.c_str());
   }
   if (copied) {
      File_UnlinkIfExists(staged.c_str());
   }
   if (err != ANVARA_OK) {
      if (!File_Exists(cloneCfg)) {
         return err;
      }
      char *parent = nullptr;
      SnapshotError e = Snapshot_DeleteVM(cloneCfg, &parent);
      free(parent);
      if (SNAPSHOT_FAILED(e)) {
         Log("anvara: cannot remove the clone %s: %s\n", cloneCfg, Snapshot_ErrorText(e));
      }
   }
   return err;
}


int
AnvaraVM_Clone(const char *cfgPath, int32 uid, Bool linked, const char *newCfgPath,
               const char *displayName, SnapshotProgressFunc progress, void *progressData,
               SnapshotError *err)
{
   SnapshotError e = Snapshot_Clone(cfgPath, uid, linked, newCfgPath, displayName, progress,
                                    progressData);
   if (err != nullptr) {
      *err = e;
   }
   if (SNAPSHOT_FAILED(e)) {
      return ANVARA_FAIL;
   }
   return (int)AnvaraVMFixClone(cfgPath, newCfgPath);
}

/* hostUtil.cpp --
 *    The host utility commands on the host's files and on a VM's private
 *    access, and the file operations built on them: a free name in a
 *    folder and whether a folder holds virtual machine files.
 */
#include "cui/host.h"

#include <set>

#include "cui/Guarded.h"
#include "hostInt.h"

namespace cui {

namespace {

// Sends commands to the host's file and VM-access services and hands each reply to the caller's
// slots. The request methods follow one path: NewUtilCmd makes the command, the inputs are filled
// in, the done and error slots are connected, and Submit comes last, so results arrive through the
// slots and not as return values. Replies that carry data go to a matching On... method, which
// copies the outputs through DeliverReply before it calls the caller. FindAvailableName and
// CheckExistingFiles make no command of their own: both run ListDirectory and judge the names it
// returns.
const char kFileArray[] = "util/file/cmd/##/";
/* The free-space query names its array without the closing "/". */
const char kFreeSpaceArray[] = "util/file/cmd/##";
const char kAccessArray[] = "util/access/cmd/##/";

/* The last number FindAvailableName may try, and the count its failure
 * text names. */
const uint32 kNameLimit = 2147483647u;

// sigc::bind puts its bound values after the signal's own arguments, so the command comes first
// here and is ignored. Only the pointer of where is bound, so the text must outlive the command;
// the callers pass string literals.
void
CallDone(vmdbLayout::rpc::Cmd, const char *where, const sigc::slot<void> &onDone)
{
   RunGuarded(where, [&] { onDone(); });
}

void
CallVmdbError(const vmdb::Error &e, const char *where, const Host::VmdbErrorSlot &onError)
{
   RunGuarded(where, [&] { onError(e); });
}

/* A reader's failure for the slot of the command layer's own errors. */
void
AbortToVmdbError(bool, const Error &e, const Host::VmdbErrorSlot &onError)
{
   // A failure that already is a database error passes unchanged. Any other Error is wrapped in a
   // new vmdb::Error made from its text, so the slot still gets the message.
   const vmdb::Error *db = dynamic_cast<const vmdb::Error *>(&e);
   onError(db != NULL ? *db : vmdb::Error(e.what()));
}

// The error slot of CheckExistingFiles: a folder that cannot be listed gets the same answer as one
// without virtual machine files, and the error itself is not passed on.
void
NoVmFiles(const vmdb::Error &, const Host::ExistingSlot &onDone)
{
   RunGuarded("cui::Host::CheckExistingFiles", [&] { onDone(true, ""); });
}

bool
EndsWith(const std::string &text, const std::string &suffix)
{
   // The size test must come first: with a text shorter than the suffix the unsigned subtraction
   // would wrap round and compare would throw. For "disk.hvdk" and ".hvdk" the 5 characters from
   // position 4 are compared.
   return text.size() >= suffix.size() &&
          text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace


// Reading and delivering are guarded apart. A failed read goes to onAbort and skips the delivery;
// an exception out of the caller's own slot is not sent to onAbort, so a caller that already has
// its result is not told that the command failed.
void
DeliverReply(const char *where, const AbortSlot &onAbort, const std::function<void()> &read,
             const std::function<void()> &deliver)
{
   if (RunGuarded(where, read, onAbort)) {
      RunGuarded(where, deliver);
   }
}


void
ConnectAbort(vmdbLayout::rpc::Cmd &cmd, const char *where, const AbortSlot &onAbort)
{
   cmd->error.connect(Guarded(where, AdaptVmdbError(onAbort)));
}


void
ConnectDone(vmdbLayout::rpc::Cmd &cmd, const char *where, const sigc::slot<void> &onDone)
{
   cmd->done.connect(sigc::bind(sigc::ptr_fun(&CallDone), where, onDone));
}


vmdbLayout::rpc::Cmd
Host::NewUtilCmd(const char *array, const char *op)
{
   return GetRpcMgr()->NewCmd(root_ + array, op);
}


void
Host::GetWritablePath(const std::string &path, const AbortSlot &onAbort,
                      const WritablePathSlot &onDone)
{
   // The slots are connected before Submit so that no reply can come in unheard. They are bound as
   // onDone, then onAbort, the reverse of this method's parameters, because OnWritablePath takes
   // them in that order.
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kFileArray, "getWritablePath");
   cmd.In("path/") = path;
   cmd->done.connect(sigc::bind(sigc::mem_fun(*this, &Host::OnWritablePath), onDone, onAbort));
   ConnectAbort(cmd, "cui::Host::GetWritablePath", onAbort);
   cmd->Submit();
}


void
Host::OnWritablePath(vmdbLayout::rpc::Cmd cmd, const WritablePathSlot &onDone,
                     const AbortSlot &onAbort)
{
   bool writable = false;
   std::string existing;
   std::string remaining;
   DeliverReply("cui::Host::GetWritablePath", onAbort, [&] {
      writable = cmd.Out("writable/");
      // The conversion is named outright because a reply value also converts to numbers, and
      // std::string can be assigned from a char as well as from a string; a plain assignment would
      // be ambiguous.
      existing = cmd.Out("existingPath/").operator std::string();
      remaining = cmd.Out("remainingPath/").operator std::string();
   }, [&] { onDone(writable, existing, remaining); });
}


void
Host::ListDirectory(const std::string &folder, const std::string &filter,
                    const ListSlot &onDone, const VmdbErrorSlot &onError)
{
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kFileArray, "ls");
   cmd.In("dir/") = folder;
   cmd.In("filter/") = filter;
   cmd->done.connect(sigc::bind(sigc::mem_fun(*this, &Host::OnListDirectory), onDone, onError));
   cmd->error.connect(
      sigc::bind(sigc::ptr_fun(&CallVmdbError), "cui::Host::ListDirectory", onError));
   cmd->Submit();
}


void
Host::OnListDirectory(vmdbLayout::rpc::Cmd cmd, const ListSlot &onDone,
                      const VmdbErrorSlot &onError)
{
   std::list<std::string> names;
   // DeliverReply reports through an AbortSlot, but the callers here gave a VmdbErrorSlot. The
   // adapter lets an unreadable reply and a failed command reach the same onError.
   DeliverReply("cui::Host::ListDirectory",
                sigc::bind(sigc::ptr_fun(&AbortToVmdbError), onError), [&] {
      /* The service lists the folder itself and its parent too; no
       * caller wants them as entries (a copy of the folder's files would
       * take its parent along). */
      for (vmdb::ChildIterator it = cmd.Out("item/#/").Iterate(); it.IsValid(); it.Next()) {
         std::string name = cmd.Out(it.GetPath() + "path/");
         if (name != "." && name != "..") {
            names.push_back(name);
         }
      }
   }, [&] { onDone(names); });
}


void
Host::MakeDirectory(const std::string &folder, const DoneSlot &onDone, const AbortSlot &onAbort)
{
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kFileArray, "mkdir");
   cmd.In("dir/") = folder;
   ConnectDone(cmd, "cui::Host::MakeDirectory", onDone);
   ConnectAbort(cmd, "cui::Host::MakeDirectory", onAbort);
   cmd->Submit();
}


void
Host::MoveFile(const std::string &src, const std::string &dst, const DoneSlot &onDone,
               const AbortSlot &onAbort)
{
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kFileArray, "mv");
   cmd.In("src/") = src;
   cmd.In("dst/") = dst;
   ConnectDone(cmd, "cui::Host::MoveFile", onDone);
   ConnectAbort(cmd, "cui::Host::MoveFile", onAbort);
   cmd->Submit();
}


void
Host::StatFile(const std::string &path, const StatSlot &onDone, const AbortSlot &onAbort)
{
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kFileArray, "stat");
   cmd.In("path/") = path;
   cmd->done.connect(sigc::bind(sigc::mem_fun(*this, &Host::OnStatFile), onDone, onAbort));
   ConnectAbort(cmd, "cui::Host::StatFile", onAbort);
   cmd->Submit();
}


void
Host::OnStatFile(vmdbLayout::rpc::Cmd cmd, const StatSlot &onDone, const AbortSlot &onAbort)
{
   FileStat st;
   // The record is filled completely before the caller sees it; if one field cannot be read,
   // onDone is not called with a half-filled one.
   DeliverReply("cui::Host::StatFile", onAbort, [&] {
      st.size = cmd.Out("size");
      st.atime = cmd.Out("atime");
      st.mtime = cmd.Out("mtime");
      st.ctime = cmd.Out("ctime");
      st.isFifo = cmd.Out("isFifo");
      st.isDir = cmd.Out("isDir");
      st.isChr = cmd.Out("isChr");
      st.isBlk = cmd.Out("isBlk");
      st.isReg = cmd.Out("isReg");
      st.isLnk = cmd.Out("isLnk");
      st.isSock = cmd.Out("isSock");
   }, [&] { onDone(st); });
}


void
Host::ParseFileName(const std::string &fileName, const ParseSlot &onDone,
                    const AbortSlot &onAbort)
{
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kFileArray, "parse");
   cmd.In("filename/") = fileName;
   cmd->done.connect(sigc::bind(sigc::mem_fun(*this, &Host::OnParseFileName), onDone, onAbort));
   ConnectAbort(cmd, "cui::Host::ParseFileName", onAbort);
   cmd->Submit();
}


void
Host::OnParseFileName(vmdbLayout::rpc::Cmd cmd, const ParseSlot &onDone,
                      const AbortSlot &onAbort)
{
   std::string dir;
   std::string base;
   std::string suffix;
   DeliverReply("cui::Host::ParseFileName", onAbort, [&] {
      dir = cmd.Out("dirname").operator std::string();
      base = cmd.Out("basename").operator std::string();
      suffix = cmd.Out("suffix").operator std::string();
   }, [&] { onDone(dir, base, suffix); });
}


void
Host::GetFreeSpace(const std::string &folder, const AbortSlot &onAbort,
                   const FreeSpaceSlot &onDone)
{
   // The same "ls" operation as in ListDirectory, but no filter is set and OnFreeSpace reads
   // bytesFree and supportsLargeFiles from the reply instead of the entries.
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kFreeSpaceArray, "ls");
   cmd.In("dir/") = folder;
   cmd->done.connect(sigc::bind(sigc::mem_fun(*this, &Host::OnFreeSpace), onDone, onAbort));
   ConnectAbort(cmd, "cui::Host::GetFreeSpace", onAbort);
   cmd->Submit();
}


void
Host::OnFreeSpace(vmdbLayout::rpc::Cmd cmd, const FreeSpaceSlot &onDone,
                  const AbortSlot &onAbort)
{
   int64 bytes = 0;
   bool large = false;
   DeliverReply("cui::Host::GetFreeSpace", onAbort, [&] {
      bytes = cmd.Out("bytesFree/");
      large = cmd.Out("supportsLargeFiles/");
   }, [&] { onDone(bytes, large); });
}


void
Host::GetVmAccess(const std::string &cfgPath, const AbortSlot &onAbort, const FlagSlot &onDone)
{
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kAccessArray, "getVmAccess");
   cmd.In("cfgPath/") = cfgPath;
   cmd->done.connect(sigc::bind(sigc::mem_fun(*this, &Host::OnVmAccess), onDone, onAbort));
   ConnectAbort(cmd, "cui::Host::GetVmAccess", onAbort);
   cmd->Submit();
}


void
Host::OnVmAccess(vmdbLayout::rpc::Cmd cmd, const FlagSlot &onDone, const AbortSlot &onAbort)
{
   bool isPrivate = false;
   DeliverReply("cui::Host::GetVmAccess", onAbort,
                [&] { isPrivate = cmd.Out("access/private"); },
                [&] { onDone(isPrivate); });
}


void
Host::SetVmAccess(const std::string &cfgPath, bool isPrivate, const AbortSlot &onAbort,
                  const DoneSlot &onDone)
{
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kAccessArray, "setVmAccess");
   cmd.In("cfgPath/") = cfgPath;
   cmd.In("access/private/") = isPrivate;
   ConnectDone(cmd, "cui::Host::SetVmAccess", onDone);
   ConnectAbort(cmd, "cui::Host::SetVmAccess", onAbort);
   cmd->Submit();
}


void
Host::FindAvailableName(const std::string &folder, const std::string &baseName,
                        const std::string &format, const NameSlot &onDone,
                        const AbortSlot &onAbort, int first)
{
   // One listing serves the whole search. Nothing reserves the name handed to onDone, so it is
   // known to be free only as of that listing.
   ListDirectory(folder, "",
                 sigc::bind(sigc::mem_fun(*this, &Host::OnFindAvailableList), baseName, format,
                            first, onDone, onAbort),
                 AdaptVmdbError(onAbort));
}


// The base name wins if it is free; otherwise numbered candidates are tried upwards from first.
// With base "VM", format "VM %d", first 1 and the names "VM" and "VM 1" in the folder, 3 tries are
// allowed: "VM 1" is taken, and "VM 2" goes to onDone.
void
Host::OnFindAvailableList(std::list<std::string> names, std::string baseName,
                          std::string format, int first, const NameSlot &onDone,
                          const AbortSlot &onAbort)
{
   std::set<std::string> taken(names.begin(), names.end());
   if (taken.count(baseName) == 0) {
      onDone(baseName);
      return;
   }
   /* n names leave a free one among any n + 1 different candidates; a
    * format that gives the same text each time stops here too instead of
    * trying two thousand million numbers. */
   size_t tries = taken.size() + 1;
   // A negative first becomes at least 2147483648 as uint32, which is above kNameLimit, so the
   // loop is skipped and onAbort is called.
   for (uint32 n = static_cast<uint32>(first); n < kNameLimit && tries > 0; n++, tries--) {
      std::string candidate = Format(format.c_str(), static_cast<int>(n));
      if (taken.count(candidate) == 0) {
         onDone(candidate);
         return;
      }
   }
   onAbort(false, Error(Format(Localize("@&!*@*@(msg.cui.Host.FindAvailableFailed)"
                                        "Unable to find available directory; giving up "
                                        "after trying %d times.")
                                  .c_str(),
                               static_cast<int>(kNameLimit))));
}


// The flag given to onDone is true when no such file was found; when it is false, the text says
// which kind was.
void
Host::CheckExistingFiles(const std::string &folder, const ExistingSlot &onDone)
{
   ListDirectory(folder, "",
                 sigc::bind(sigc::mem_fun(*this, &Host::OnCheckExistingList), onDone),
                 sigc::bind(sigc::ptr_fun(&NoVmFiles), onDone));
}


void
Host::OnCheckExistingList(std::list<std::string> names, const ExistingSlot &onDone)
{
   for (const std::string &name : names) {
      /* A name that is the extension alone does not count. */
      if (name.size() <= 4) {
         continue;
      }
      // The first matching name ends the scan, and the text gives its extension, not the file:
      // "disk.hvdk" leads to "Existing .hvdk files were found".
      for (const char *ext : {".hvx", ".hvdk"}) {
         if (EndsWith(name, ext)) {
            onDone(false, Format("Existing %s files were found", ext));
            return;
         }
      }
   }
   onDone(true, "");
}

} // namespace cui

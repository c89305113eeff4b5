/* vmDevicePrivate.h --
 *    What the virtual hardware model's source files share: the source
 *    names of their fatal stops, which carry fixed line numbers, a guard
 *    that puts a context's current path back, device names, and the
 *    reads a load takes below the configuration tree.
 */
#ifndef CUI_VM_DEVICE_PRIVATE_H
#define CUI_VM_DEVICE_PRIVATE_H

#include <string>

#include "panic.h"
#include "vmdbLayout/Context.h"
#include "vmdbLayout/ProxyContext.h"
#include "vmdbReadBelow.h"

namespace cui {
namespace vmdevice {

extern const char kDeviceAudioSource[];      /* "apps/lib/cui/vmDeviceAudio" */
extern const char kDeviceListBaseSource[];   /* "apps/lib/cui/vmDeviceListBase" */
extern const char kDeviceCDROMSource[];      /* "apps/lib/cui/vmDeviceCDROM" */
extern const char kDeviceControllerSource[]; /* "apps/lib/cui/vmDeviceController" */
extern const char kDeviceFloppySource[];     /* "apps/lib/cui/vmDeviceFloppy" */
extern const char kDeviceHardDiskSource[];   /* "apps/lib/cui/vmDeviceHardDisk" */
extern const char kDeviceNICSource[];        /* "apps/lib/cui/vmDeviceNIC" */
extern const char kDeviceSCSICtlrSource[];   /* "apps/lib/cui/vmDeviceSCSICtlr" */

/* The position of text in a table of value texts; -1 when absent. */
template <size_t N>
int
TextIndex(const char *const (&table)[N], const std::string &text)
{
   for (size_t i = 0; i < N; i++) {
      if (text == table[i]) {
         return static_cast<int>(i);
      }
   }
   return -1;
}

/* A device's name: its label, a space and its one-based number (what
 * "%d" prints). */
inline std::string
NumberedName(const char *label, int index)
{
   return std::string(label) + ' ' + std::to_string(index + 1);
}

/* Whether value numbers an entry of the table. */
template <size_t N>
bool
InTable(const char *const (&)[N], int value)
{
   return value >= 0 && value < static_cast<int>(N);
}

/* Remembers ctx's current path and puts it back when it goes, also when
 * a database error leaves the scope. */
class CurrentPathGuard {
public:
   explicit CurrentPathGuard(const vmdb::RefPtr<vmdb::Context> &ctx)
      : ctx_(ctx), saved_(ctx->GetCurrentPath()) {}
   ~CurrentPathGuard() {
      /* The path was valid a moment ago; a failure here has nowhere to go. */
      try {
         ctx_->SetCurrentPath(saved_);
      } catch (...) {
      }
   }

private:
   CurrentPathGuard(const CurrentPathGuard &) = delete;
   CurrentPathGuard &operator=(const CurrentPathGuard &) = delete;

   vmdb::RefPtr<vmdb::Context> ctx_;
   std::string saved_;
};

/* For its life, reads of BelowRead nodes of ctx relative to ctx's
 * current path then (a configuration tree being loaded) take the
 * database's road below one node: no join and no cross-reference lookup
 * while none lies near it. Fresh for each load, on the load's thread;
 * the schema must stay as it is meanwhile. */
class BelowReadScope {
public:
   explicit BelowReadScope(const vmdb::RefPtr<vmdb::Context> &ctx);
   ~BelowReadScope();

   /* The innermost scope of ctx; NULL for none. */
   static const VmdbReadBelow *Find(VmdbCtx *ctx);

private:
   BelowReadScope(const BelowReadScope &) = delete;
   BelowReadScope &operator=(const BelowReadScope &) = delete;

   VmdbReadBelow below_;
   BelowReadScope *outer_;
};

/* ctx[path] whose reads go through a scope of ctx where there is one,
 * with the plain read's results, errors and log; comparisons and writes
 * take the plain road. */
class BelowRead : public vmdb::ProxyContext {
public:
   BelowRead(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path)
      : vmdb::ProxyContext(ctx, path), raw_(ctx->GetCtx()) {}
   Value Get() const override;

private:
   VmdbCtx *raw_;
};

inline BelowRead
Node(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path)
{
   return BelowRead(ctx, path);
}

} // namespace vmdevice
} // namespace cui

/* The stops name a fixed source line: callers and logs match on it. */
#define CUI_DEVICE_NOT_IMPLEMENTED(source, line) \
   Panic("NOT_IMPLEMENTED %s:%d\n", (source), (line))
#define CUI_DEVICE_NOT_REACHED(source, line) Panic("NOT_REACHED %s:%d\n", (source), (line))

#endif

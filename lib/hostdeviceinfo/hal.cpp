/* hal.cpp --
 *    The HAL 0.5 and HAL 0.4 back ends: their client libraries opened by
 *    name at run time, the classification of HAL's devices into class
 *    lists, and hot-plug events turned into the registered callbacks.
 */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "halInt.h"
#include "hostDeviceInfo.h"
#include "log.h"
#include "panic.h"
#include "vm_assert.h"

/* State, one per process. */

struct Registration {
   HostDeviceInfoCallbacks *table;
   Registration *next;
};

static Bool halLoaded;
static Bool servesSCSI;            // HAL 0.4 also serves generic SCSI
static void (*rescanFn)(void);
static HostDeviceInfo *classLists[5];   // indexed by class - 400
static Registration *registrations;

static HostDeviceInfo **
ClassList(int halClass)
{
   if (halClass < HAL_CLASS_CDROM || halClass > HAL_CLASS_SERIAL) {
      NOT_IMPLEMENTED();
   }
   return &classLists[halClass - HAL_CLASS_CDROM];
}

Bool
HALIsLoaded(void)
{
   return halLoaded;
}

Bool
HALServesClass(int halClass)
{
   switch (halClass) {
   case HAL_CLASS_CDROM:
   case HAL_CLASS_DISK:
   case HAL_CLASS_FLOPPY:
      return halLoaded;
   case HAL_CLASS_SCSI:
      return halLoaded && servesSCSI;
   default:
      return FALSE;
   }
}

HostDeviceInfo *HALGetFloppies(void) { return HostDeviceInfo_CopyList(*ClassList(HAL_CLASS_FLOPPY)); }
HostDeviceInfo *HALGetCDROMs(void) { return HostDeviceInfo_CopyList(*ClassList(HAL_CLASS_CDROM)); }
HostDeviceInfo *HALGetDisks(void) { return HostDeviceInfo_CopyList(*ClassList(HAL_CLASS_DISK)); }
HostDeviceInfo *HALGetSCSIDevices(void) { return HostDeviceInfo_CopyList(*ClassList(HAL_CLASS_SCSI)); }
HostDeviceInfo *HALGetSerialPorts(void) { return HostDeviceInfo_CopyList(*ClassList(HAL_CLASS_SERIAL)); }

void
HALAddCallbacks(HostDeviceInfoCallbacks *table)
{
   Registration *reg = (Registration *)malloc(sizeof *reg);
   if (reg == NULL) {
      PANIC_MEM_FAILURE();
   }
   reg->table = table;
   reg->next = registrations;
   registrations = reg;
}

void
HALRemoveCallbacks(HostDeviceInfoCallbacks *table)
{
   for (Registration **link = &registrations; *link != NULL;
        link = &(*link)->next) {
      if ((*link)->table == table) {
         Registration *gone = *link;
         *link = gone->next;
         free(gone);
         return;
      }
   }
   Warning("HALRemoveCallbacks: Attempted to remvoe a callback that wasn't "
           "set.\n");
}

/* The table's callback for a class and event, or NULL. */
static HostDeviceInfoCallback
CallbackOf(const HostDeviceInfoCallbacks *t, int halClass, Bool added)
{
   switch (halClass) {
   case HAL_CLASS_CDROM:
      return added ? t->cdromAdded : t->cdromRemoved;
   case HAL_CLASS_DISK:
      return added ? t->diskAdded : t->diskRemoved;
   case HAL_CLASS_FLOPPY:
      return added ? t->floppyAdded : t->floppyRemoved;
   case HAL_CLASS_SCSI:
      return added ? t->scsiAdded : t->scsiRemoved;
   default:
      return added ? t->serialAdded : t->serialRemoved;
   }
}

static void
Notify(int halClass, Bool added, const HostDeviceInfo *device)
{
   for (Registration *reg = registrations; reg != NULL; reg = reg->next) {
      HostDeviceInfoCallback fn = CallbackOf(reg->table, halClass, added);
      if (fn != NULL) {
         fn(reg->table->clientData, HostDeviceInfo_CopyList(device));
      }
   }
}

static HostDeviceInfo *
NewHalRecord(const char *devicePath, const char *udi, Bool isSCSI,
             HostDeviceInfo *next)
{
   HostDeviceInfo *info = HostDeviceInfo_New(devicePath, next);
   info->halId = strdup(udi);
   if (info->halId == NULL) {
      PANIC_MEM_FAILURE();
   }
   info->isSCSI = isSCSI;
   return info;
}

void
HALDeviceAdded(int halClass, const char *devicePath, const char *udi,
               Bool isSCSI)
{
   HostDeviceInfo **list = ClassList(halClass);
   for (HostDeviceInfo *info = *list; info != NULL; info = info->next) {
      if (strcasecmp(info->halId, udi) == 0) {
         return;
      }
   }
   *list = NewHalRecord(devicePath, udi, isSCSI, *list);
   HostDeviceInfo *notice = NewHalRecord(devicePath, udi, isSCSI, NULL);
   Notify(halClass, TRUE, notice);
   HostDeviceInfo_FreeList(notice);
}

void
HALDeviceRemoved(const char *udi)
{
   static const int order[] = {HAL_CLASS_CDROM, HAL_CLASS_FLOPPY,
                               HAL_CLASS_DISK, HAL_CLASS_SCSI,
                               HAL_CLASS_SERIAL};
   for (int halClass : order) {
      for (HostDeviceInfo **link = ClassList(halClass); *link != NULL;
           link = &(*link)->next) {
         HostDeviceInfo *info = *link;
         if (strcasecmp(info->halId, udi) == 0) {
            *link = info->next;
            info->next = NULL;
            Notify(halClass, FALSE, info);
            HostDeviceInfo_FreeList(info);
            return;
         }
      }
   }
}

void
HALRescan(void)
{
   static const int order[] = {HAL_CLASS_FLOPPY, HAL_CLASS_CDROM,
                               HAL_CLASS_DISK, HAL_CLASS_SERIAL,
                               HAL_CLASS_SCSI};
   for (int halClass : order) {
      HostDeviceInfo_FreeList(*ClassList(halClass));
      *ClassList(halClass) = NULL;
   }
   if (rescanFn != NULL) {
      rescanFn();
   }
}

/* Library loading. */

struct Symbol {
   const char *name;
   void **slot;
};

/* Looks every name up in order; the first missing one fails the load. */
static Bool
LookUp(void *lib, const Symbol *symbols, size_t count)
{
   for (size_t i = 0; i < count; i++) {
      *symbols[i].slot = dlsym(lib, symbols[i].name);
      if (*symbols[i].slot == NULL) {
         Log("HAL: Could not load %s.\n", symbols[i].name);
         return FALSE;
      }
   }
   return TRUE;
}

/* The first candidate that opens, or NULL. */
static void *
OpenFirst(const char *const *names, size_t count, const char **opened)
{
   for (size_t i = 0; i < count; i++) {
      void *lib = dlopen(names[i], RTLD_LAZY);
      if (lib != NULL) {
         *opened = names[i];
         return lib;
      }
   }
   return NULL;
}

#define SYM(table, field) {#field, (void **)&table.field}
#define COUNT(a) (sizeof (a) / sizeof (a)[0])

/* HAL 0.5. */

static struct {
   HalContext *(*libhal_ctx_new)(void);
   HalBool (*libhal_ctx_free)(HalContext *);
   HalBool (*libhal_ctx_init)(HalContext *, HalBusError *);
   HalBool (*libhal_ctx_shutdown)(HalContext *, HalBusError *);
   HalBool (*libhal_ctx_set_dbus_connection)(HalContext *, HalBusConnection *);
   HalBool (*libhal_ctx_set_device_added)(HalContext *, Hal05DeviceFn);
   HalBool (*libhal_ctx_set_device_removed)(HalContext *, Hal05DeviceFn);
   HalBool (*libhal_ctx_set_cache)(HalContext *, HalBool);
   char **(*libhal_get_all_devices)(HalContext *, int *, HalBusError *);
   HalBool (*libhal_device_property_exists)(HalContext *, const char *,
                                            const char *, HalBusError *);
   char *(*libhal_device_get_property_string)(HalContext *, const char *,
                                              const char *, HalBusError *);
   void (*libhal_free_string_array)(char **);
   void (*libhal_free_string)(char *);
   void (*dbus_connection_set_exit_on_disconnect)(HalBusConnection *, HalBool);
   HalBusConnection *(*dbus_bus_get)(int, HalBusError *);
   void (*dbus_connection_unref)(HalBusConnection *);
   void (*dbus_connection_close)(HalBusConnection *);
   void (*dbus_error_init)(HalBusError *);
   void (*dbus_error_free)(HalBusError *);
   HalBool (*dbus_error_is_set)(const HalBusError *);
   void (*dbus_g_thread_init)(void);
   void (*dbus_connection_setup_with_g_main)(HalBusConnection *, void *);
   HalContext *ctx;
   HalBusConnection *conn;
} h5;

static Bool
HAL05LoadHALLibraries(void)
{
   void *hal = dlopen("libhal.so.1", RTLD_LAZY);
   if (hal == NULL) {
      Log("HAL05LoadHALLibraries: Could not dlopen libhal.so.1.\n");
      return FALSE;
   }
   Log("HAL05LoadHALLibraries: dlopened libhal.so.1.\n");
   static const char *const busNames[] = {"libdbus-1.so.3", "libdbus-1.so.2",
                                          "libdbus-1.so.1"};
   const char *opened = NULL;
   void *bus = OpenFirst(busNames, COUNT(busNames), &opened);
   if (bus == NULL) {
      dlclose(hal);
      Log("HAL05LoadHALLibraries: Could not dlopen libdbus-1.so.3 or "
          "libdbus-1.so.2 or libdbus-1.so.1.\n");
      return FALSE;
   }
   Log("HAL05LoadHalLibraries: dlopened %s.\n", opened);
   const Symbol halSyms[] = {
      SYM(h5, libhal_ctx_new), SYM(h5, libhal_ctx_free),
      SYM(h5, libhal_ctx_init), SYM(h5, libhal_ctx_shutdown),
      SYM(h5, libhal_ctx_set_dbus_connection),
      SYM(h5, libhal_ctx_set_device_added),
      SYM(h5, libhal_ctx_set_device_removed), SYM(h5, libhal_ctx_set_cache),
      SYM(h5, libhal_get_all_devices), SYM(h5, libhal_device_property_exists),
      SYM(h5, libhal_device_get_property_string),
      SYM(h5, libhal_free_string_array), SYM(h5, libhal_free_string),
   };
   const Symbol busSyms[] = {
      SYM(h5, dbus_connection_set_exit_on_disconnect), SYM(h5, dbus_bus_get),
      SYM(h5, dbus_connection_unref), SYM(h5, dbus_connection_close),
      SYM(h5, dbus_error_init), SYM(h5, dbus_error_free),
      SYM(h5, dbus_error_is_set),
   };
   return LookUp(hal, halSyms, COUNT(halSyms)) &&
          LookUp(bus, busSyms, COUNT(busSyms));
}

static Bool
HAL05LoadGlibLibrary(void)
{
   static const char *const names[] = {"libdbus-glib-1.so.2",
                                       "libdbus-glib-1.so.1"};
   const char *opened = NULL;
   void *lib = OpenFirst(names, COUNT(names), &opened);
   if (lib == NULL) {
      Log("HAL05LoadGlibLibrary: Could not dlopen libdbus-glib-1.so.2 or "
          "libdbus-glib-1.so.1.\n");
      return FALSE;
   }
   Log("HAL05LoadGlibLibrary: dlopened %s.\n", opened);
   const Symbol syms[] = {
      SYM(h5, dbus_g_thread_init), SYM(h5, dbus_connection_setup_with_g_main),
   };
   return LookUp(lib, syms, COUNT(syms));
}

/* Reads a string property; FALSE (with the error logged) on a bus error. */
static Bool
H5Exists(const char *udi, const char *key, HalBusError *err, Bool *exists)
{
   *exists = h5.libhal_device_property_exists(h5.ctx, udi, key, err) != 0;
   return !h5.dbus_error_is_set(err);
}

static Bool
H5Get(const char *udi, const char *key, HalBusError *err, char **value)
{
   *value = h5.libhal_device_get_property_string(h5.ctx, udi, key, err);
   return !h5.dbus_error_is_set(err);
}

static Bool
HAL05CheckParentBus(const char *udi, const char *bus)
{
   HalBusError err;
   Bool exists;
   char *parent = NULL;
   char *parentBus = NULL;
   Bool result = FALSE;

   h5.dbus_error_init(&err);
   if (!H5Exists(udi, "info.parent", &err, &exists)) {
      Log("HAL05CheckParentBus: Error checking for 'info.parent' property: "
          "%s.\n", err.message);
   } else if (exists && !H5Get(udi, "info.parent", &err, &parent)) {
      Log("HAL05CheckParentBus: Error getting 'info.parent' property: %s.\n",
          err.message);
   } else if (exists && parent != NULL) {
      if (!H5Exists(parent, "info.bus", &err, &exists)) {
         Log("HAL05CheckParentBus: Error checking for 'info.bus' property: "
             "%s.\n", err.message);
      } else if (exists && !H5Get(parent, "info.bus", &err, &parentBus)) {
         Log("HAL05CheckParentBus: Error getting 'info.bus' property: %s.\n",
             err.message);
      } else if (exists && parentBus != NULL) {
         result = strcasecmp(parentBus, bus) == 0;
      }
   }
   if (parentBus != NULL) {
      h5.libhal_free_string(parentBus);
   }
   if (parent != NULL) {
      h5.libhal_free_string(parent);
   }
   h5.dbus_error_free(&err);
   return result;
}

/* The class and bus of a drive type, or FALSE for a type we ignore. */
static Bool
ClassifyDrive(const char *type, const char *device, Bool (*onBus)(const char *,
              const char *), const char *udi, int *halClass, Bool *isSCSI)
{
   const char *what;
   if (strcasecmp(type, "floppy") == 0) {
      *halClass = HAL_CLASS_FLOPPY;
      *isSCSI = FALSE;
      return TRUE;
   } else if (strcasecmp(type, "cdrom") == 0) {
      *halClass = HAL_CLASS_CDROM;
      what = "cdrom";
   } else if (strcasecmp(type, "disk") == 0) {
      *halClass = HAL_CLASS_DISK;
      what = "disk";
   } else {
      return FALSE;
   }
   if (onBus(udi, "ide")) {
      *isSCSI = FALSE;
   } else if (onBus(udi, "scsi")) {
      *isSCSI = TRUE;
   } else {
      Log("Unable to classify bus of %s: %s.\n", what, device);
      return FALSE;
   }
   return TRUE;
}

static void
HAL05DeviceAdded(HalContext *ctx, const char *udi)
{
   (void)ctx;
   HalBusError err;
   Bool exists;
   char *type = NULL;
   char *device = NULL;
   const char *failure = NULL;

   h5.dbus_error_init(&err);
   if (!H5Exists(udi, "storage.drive_type", &err, &exists)) {
      failure = "HAL05DeviceAdded: Error checking for 'storage.drive_type' "
                "property: %s.\n";
   } else if (exists) {
      if (!H5Get(udi, "storage.drive_type", &err, &type)) {
         failure = "HAL05DeviceAdded: Error getting 'storage.drive_type' "
                   "property: %s.\n";
      } else if (!H5Get(udi, "block.device", &err, &device)) {
         failure = "HAL05DeviceAdded: Error getting 'block.device' property: "
                   "%s.\n";
      } else if (type != NULL && device != NULL) {
         int halClass;
         Bool isSCSI;
         if (ClassifyDrive(type, device, HAL05CheckParentBus, udi, &halClass,
                           &isSCSI)) {
            HALDeviceAdded(halClass, device, udi, isSCSI);
         }
      }
   } else if (!H5Exists(udi, "serial.device", &err, &exists)) {
      failure = "HAL05DeviceAdded: Error checking for 'serial.device' "
                "property: %s.\n";
   } else if (exists) {
      if (!H5Get(udi, "serial.device", &err, &device)) {
         failure = "HAL05DeviceAdded: Error getting 'serial.device' property: "
                   "%s.\n";
      } else if (device != NULL) {
         HALDeviceAdded(HAL_CLASS_SERIAL, device, udi, TRUE);
      }
   }
   if (failure != NULL) {
      Log(failure, err.message);
      Log("HAL05DeviceAdded: DBus Error getting device information: %s\n",
          err.message);
   }
   if (type != NULL) {
      h5.libhal_free_string(type);
   }
   if (device != NULL) {
      h5.libhal_free_string(device);
   }
   h5.dbus_error_free(&err);
}

static void
HAL05DeviceRemoved(HalContext *ctx, const char *udi)
{
   (void)ctx;
   HALDeviceRemoved(udi);
}

static Bool
HAL05ClassifyAllDevices(void)
{
   HalBusError err;
   int count = 0;
   h5.dbus_error_init(&err);
   char **udis = h5.libhal_get_all_devices(h5.ctx, &count, &err);
   if (h5.dbus_error_is_set(&err)) {
      Log("HAL05ClassifyAllDevices: Cannot classify devices. DBus Error: "
          "%s.\n", err.message);
      h5.dbus_error_free(&err);
      return FALSE;
   }
   if (udis == NULL) {
      Log("HAL05ClassifyAllDevices: Problem classifying devices. No devices "
          "detected.\n");
      return FALSE;
   }
   for (int i = 0; i < count; i++) {
      HAL05DeviceAdded(h5.ctx, udis[i]);
   }
   h5.libhal_free_string_array(udis);
   return TRUE;
}

static void
HAL05Rescan(void)
{
   HAL05ClassifyAllDevices();
}

static Bool
HAL05Init(Bool hotPlug)
{
   if (!HAL05LoadHALLibraries()) {
      return FALSE;
   }
   Bool withEvents = hotPlug && HAL05LoadGlibLibrary();
   if (withEvents) {
      h5.dbus_g_thread_init();
   }
   HalBusError err;
   h5.dbus_error_init(&err);
   h5.conn = h5.dbus_bus_get(HAL_BUS_SYSTEM, &err);
   if (h5.dbus_error_is_set(&err)) {
      Log("HAL05Init: Error getting DBus connection: %s.\n", err.message);
   } else {
      h5.ctx = h5.libhal_ctx_new();
      if (h5.ctx != NULL) {
         if (withEvents) {
            h5.libhal_ctx_set_device_added(h5.ctx, HAL05DeviceAdded);
            h5.libhal_ctx_set_device_removed(h5.ctx, HAL05DeviceRemoved);
            h5.dbus_connection_set_exit_on_disconnect(h5.conn, FALSE);
            h5.dbus_connection_setup_with_g_main(h5.conn, NULL);
         }
         h5.libhal_ctx_set_cache(h5.ctx, TRUE);
         h5.libhal_ctx_set_dbus_connection(h5.ctx, h5.conn);
         if (!h5.libhal_ctx_init(h5.ctx, &err)) {
            Log("HAL05Init: HAL context initialization failed.\n");
         } else if (h5.dbus_error_is_set(&err)) {
            Log("HAL05Init: Error initializing HAL conext: %s.\n",
                err.message);
         } else if (HAL05ClassifyAllDevices()) {
            Log("HAL05Init: HAL05 Initialized successfully.\n");
            h5.dbus_error_free(&err);
            if (!withEvents) {
               rescanFn = HAL05Rescan;
            }
            return TRUE;
         } else {
            Log("HAL05Init: HAL loaded succesfully, but not functioning, "
                "hald may not be running.\n");
         }
      }
   }
   if (h5.ctx != NULL) {
      h5.libhal_ctx_shutdown(h5.ctx, NULL);
      h5.libhal_ctx_free(h5.ctx);
      h5.ctx = NULL;
   }
   if (h5.conn != NULL) {
      h5.dbus_connection_close(h5.conn);
      h5.dbus_connection_unref(h5.conn);
      h5.conn = NULL;
   }
   h5.dbus_error_free(&err);
   return FALSE;
}

/* HAL 0.4. */

static struct {
   HalContext *(*hal_initialize)(const Hal04Functions *, HalBool);
   int (*hal_shutdown)(HalContext *);
   char **(*hal_get_all_devices)(HalContext *, int *);
   HalBool (*hal_device_property_exists)(HalContext *, const char *,
                                         const char *);
   char *(*hal_device_get_property_string)(HalContext *, const char *,
                                           const char *);
   void (*hal_free_string_array)(char **);
   void (*hal_free_string)(char *);
   int (*hal_device_add_property_watch)(HalContext *, const char *);
   int (*hal_device_remove_property_watch)(HalContext *, const char *);
   void (*dbus_connection_set_exit_on_disconnect)(HalBusConnection *, HalBool);
   void (*dbus_connection_unref)(HalBusConnection *);
   void (*dbus_connection_disconnect)(HalBusConnection *);
   void (*dbus_g_thread_init)(void);
   void (*dbus_connection_setup_with_g_main)(HalBusConnection *, void *);
   HalContext *ctx;
   HalBusConnection *conn;
} h4;

static Bool
HAL04LoadHALLibraries(void)
{
   void *hal = dlopen("libhal.so.0", RTLD_LAZY);
   if (hal == NULL) {
      Log("HAL04LoadHALLibraries: Could not dlopen libhal.so.0.\n");
      return FALSE;
   }
   Log("HAL04LoadHALLibraries: dlopened libhal.so.0.\n");
   void *bus = dlopen("libdbus-1.so.0", RTLD_LAZY);
   if (bus == NULL) {
      dlclose(hal);
      Log("HAL04LoadHALLibraries: Could not dlopen libdbus-1.so.0.\n");
      return FALSE;
   }
   Log("HAL04LoadHALLibraries: dlopened libdbus-1.so.0.\n");
   const Symbol halSyms[] = {
      SYM(h4, hal_initialize), SYM(h4, hal_shutdown),
      SYM(h4, hal_get_all_devices), SYM(h4, hal_device_property_exists),
      SYM(h4, hal_device_get_property_string),
      SYM(h4, hal_free_string_array), SYM(h4, hal_free_string),
      SYM(h4, hal_device_add_property_watch),
      SYM(h4, hal_device_remove_property_watch),
   };
   const Symbol busSyms[] = {
      SYM(h4, dbus_connection_set_exit_on_disconnect),
      SYM(h4, dbus_connection_unref), SYM(h4, dbus_connection_disconnect),
   };
   return LookUp(hal, halSyms, COUNT(halSyms)) &&
          LookUp(bus, busSyms, COUNT(busSyms));
}

static Bool
HAL04LoadGlibLibrary(void)
{
   void *lib = dlopen("libdbus-glib-1.so.0", RTLD_LAZY);
   if (lib == NULL) {
      Log("HAL04LoadGlibLibrary: Could not dlopen libdbus-glib-1.so.0.\n");
      return FALSE;
   }
   Log("HAL04LoadGlibLibrary: dlopened libdbus-glib-1.so.0.\n");
   const Symbol syms[] = {
      SYM(h4, dbus_g_thread_init), SYM(h4, dbus_connection_setup_with_g_main),
   };
   return LookUp(lib, syms, COUNT(syms));
}

/* A property's text when it exists, else NULL; free with hal_free_string. */
static char *
H4Get(const char *udi, const char *key)
{
   if (!h4.hal_device_property_exists(h4.ctx, udi, key)) {
      return NULL;
   }
   return h4.hal_device_get_property_string(h4.ctx, udi, key);
}

static Bool
HAL04CheckParentBus(const char *udi, const char *bus)
{
   Bool result = FALSE;
   char *parent = H4Get(udi, "info.parent");
   if (parent != NULL) {
      char *parentBus = H4Get(parent, "info.bus");
      if (parentBus != NULL) {
         result = strcasecmp(parentBus, bus) == 0;
         h4.hal_free_string(parentBus);
      }
      h4.hal_free_string(parent);
   }
   return result;
}

static void
HAL04DeviceAdded(HalContext *ctx, const char *udi)
{
   (void)ctx;
   if (h4.hal_device_property_exists(h4.ctx, udi, "storage.drive_type")) {
      char *type = h4.hal_device_get_property_string(h4.ctx, udi,
                                                     "storage.drive_type");
      char *device = H4Get(udi, "block.device");
      int halClass;
      Bool isSCSI;
      if (type != NULL && device != NULL &&
          ClassifyDrive(type, device, HAL04CheckParentBus, udi, &halClass,
                        &isSCSI)) {
         HALDeviceAdded(halClass, device, udi, isSCSI);
      }
      if (type != NULL) {
         h4.hal_free_string(type);
      }
      if (device != NULL) {
         h4.hal_free_string(device);
      }
   } else if (h4.hal_device_property_exists(h4.ctx, udi,
                                            "scsi.generic_device")) {
      char *device = h4.hal_device_get_property_string(h4.ctx, udi,
                                                       "scsi.generic_device");
      if (device != NULL) {
         HALDeviceAdded(HAL_CLASS_SCSI, device, udi, TRUE);
         h4.hal_free_string(device);
      }
   } else {
      // The generic-device property of a SCSI device may come later.
      char *bus = H4Get(udi, "info.bus");
      if (bus != NULL) {
         if (strcasecmp(bus, "scsi") == 0) {
            h4.hal_device_add_property_watch(h4.ctx, udi);
         }
         h4.hal_free_string(bus);
      }
   }
}

static void
HAL04DeviceRemoved(HalContext *ctx, const char *udi)
{
   (void)ctx;
   HALDeviceRemoved(udi);
}

static void
HAL04PropertyModified(HalContext *ctx, const char *udi, const char *key,
                      HalBool isRemoved, HalBool isAdded)
{
   (void)key;
   (void)isRemoved;
   if (isAdded) {
      h4.hal_device_remove_property_watch(ctx, udi);
      HAL04DeviceAdded(ctx, udi);
   }
}

static void
HAL04MainLoopIntegration(HalContext *ctx, HalBusConnection *conn)
{
   (void)ctx;
   h4.conn = conn;
   h4.dbus_connection_set_exit_on_disconnect(conn, FALSE);
   h4.dbus_connection_setup_with_g_main(conn, NULL);
}

static Bool
HAL04ClassifyAllDevices(void)
{
   int count = 0;
   char **udis = h4.hal_get_all_devices(h4.ctx, &count);
   if (udis == NULL) {
      Log("HAL04ClassifyAllDevices: Problem classifying devices. No devices "
          "detected.\n");
      return FALSE;
   }
   for (int i = 0; i < count; i++) {
      HAL04DeviceAdded(h4.ctx, udis[i]);
   }
   h4.hal_free_string_array(udis);
   return TRUE;
}

static void
HAL04Rescan(void)
{
   HAL04ClassifyAllDevices();
}

static Bool
HAL04Init(Bool hotPlug)
{
   static const Hal04Functions functions = {
      HAL04MainLoopIntegration, HAL04DeviceAdded, HAL04DeviceRemoved,
      NULL, NULL, HAL04PropertyModified, NULL,
   };
   if (!HAL04LoadHALLibraries()) {
      return FALSE;
   }
   const Hal04Functions *table = NULL;
   if (hotPlug && HAL04LoadGlibLibrary()) {
      h4.dbus_g_thread_init();
      table = &functions;
   }
   h4.ctx = h4.hal_initialize(table, TRUE);
   if (h4.ctx == NULL) {
      Log("HAL04Init: HAL 0.4.x loaded, but call to HALInitialize failed.\n");
   } else if (HAL04ClassifyAllDevices()) {
      Log("HAL04Init: HAL04 Initialized successfully.\n");
      if (table == NULL) {
         rescanFn = HAL04Rescan;
      }
      return TRUE;
   } else {
      Log("HAL04Init: HAL loaded succesfully, but not functioning, hald may "
          "not be running.\n");
   }
   if (h4.ctx != NULL) {
      h4.hal_shutdown(h4.ctx);
      h4.ctx = NULL;
   }
   if (h4.conn != NULL) {
      h4.dbus_connection_disconnect(h4.conn);
      h4.dbus_connection_unref(h4.conn);
      h4.conn = NULL;
   }
   return FALSE;
}

Bool
HALInit(Bool hotPlug)
{
   if (HAL05Init(hotPlug)) {
      servesSCSI = FALSE;
   } else if (HAL04Init(hotPlug)) {
      servesSCSI = TRUE;
   } else {
      return FALSE;
   }
   halLoaded = TRUE;
   return TRUE;
}

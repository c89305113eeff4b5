/* halInt.h --
 *    Our own declarations of the HAL and D-Bus client calls the back ends
 *    look up at run time. Only pointers to the contexts and connections
 *    are ever handled; the error record is ours and big enough for the
 *    library's.
 */
#ifndef HALINT_H
#define HALINT_H

typedef unsigned int HalBool;
typedef struct HalContext HalContext;
typedef struct HalBusConnection HalBusConnection;

typedef struct HalBusError {
   const char *name;
   const char *message;
   unsigned int flags;
   void *reserved;
} HalBusError;

enum { HAL_BUS_SYSTEM = 1 };

typedef void (*Hal05DeviceFn)(HalContext *ctx, const char *udi);

/* HAL 0.4's table of event functions, in the library's order. */
typedef struct Hal04Functions {
   void (*mainLoopIntegration)(HalContext *ctx, HalBusConnection *conn);
   void (*deviceAdded)(HalContext *ctx, const char *udi);
   void (*deviceRemoved)(HalContext *ctx, const char *udi);
   void (*newCapability)(HalContext *ctx, const char *udi, const char *cap);
   void (*lostCapability)(HalContext *ctx, const char *udi, const char *cap);
   void (*propertyModified)(HalContext *ctx, const char *udi, const char *key,
                            HalBool isRemoved, HalBool isAdded);
   void (*deviceCondition)(HalContext *ctx, const char *udi,
                           const char *condition, void *message);
} Hal04Functions;

#endif

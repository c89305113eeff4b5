/* fakeHalState.cpp --
 *    Devices, properties, failures and callbacks of the fake HAL.
 */
#include "fakeHalState.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

// Holds one process-wide set of fake devices, their properties, the name of the step to fail and a
// log of calls, so that the test and the fake libraries work on the same state. The test changes
// the state, and the libraries read it through lookups that answer by exact udi and key. Adding or
// removing updates the list first and then calls the registered 0.5 and 0.4 callbacks, which thus
// see the new list.
static std::vector<std::string> devices;
static std::map<std::string, std::map<std::string, std::string>> props;
static std::string failingStep;
static std::string calls;
static HalContext *ctx05;
static Hal05DeviceFn added05, removed05;
static HalContext *ctx04;
static const Hal04Functions *functions04;

static void
List(const char *udi)
{
   for (auto &d : devices) {
      if (d == udi) {
         return;
      }
   }
   devices.push_back(udi);
}

void
fakehal_set_devices(const char *const *triples)
{
   devices.clear();
   props.clear();
   for (; triples[0] != NULL; triples += 3) {
      List(triples[0]);
      props[triples[0]][triples[1]] = triples[2];
   }
}

void
fakehal_set_property(const char *udi, const char *key, const char *value)
{
   // Does not list the device, so a test can prepare a udi's properties before it is added.
   props[udi][key] = value;
}

void
fakehal_add(const char *udi)
{
   List(udi);
   if (added05 != NULL) {
      added05(ctx05, udi);
   }
   if (functions04 != NULL && functions04->deviceAdded != NULL) {
      functions04->deviceAdded(ctx04, udi);
   }
}

void
fakehal_remove(const char *udi)
{
   // An unlisted udi erases nothing, but the callbacks below still run.
   for (size_t i = 0; i < devices.size(); i++) {
      if (devices[i] == udi) {
         devices.erase(devices.begin() + i);
         break;
      }
   }
   if (removed05 != NULL) {
      removed05(ctx05, udi);
   }
   if (functions04 != NULL && functions04->deviceRemoved != NULL) {
      functions04->deviceRemoved(ctx04, udi);
   }
}

void
fakehal_property_added(const char *udi, const char *key)
{
   if (functions04 != NULL && functions04->propertyModified != NULL) {
      functions04->propertyModified(ctx04, udi, key, 0, 1);
   }
}

void
fakehal_fail(const char *step)
{
   failingStep = step != NULL ? step : "";
}

const char *
fakehal_calls(void)
{
   return calls.c_str();
}

void
fakehal_note(const char *fmt, ...)
{
   char buf[512];
   va_list args;
   va_start(args, fmt);
   vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);
   calls += buf;
   calls += "\n";
}

int
fakehal_failing(const char *step)
{
   return failingStep == step;
}

void
fakehal_set_error(HalBusError *err, const char *step)
{
   if (err != NULL && failingStep == step) {
      err->name = "org.fake.Error";
      err->message = strdup((std::string("fake ") + step).c_str());
   }
}

const char *
fakehal_get(const char *udi, const char *key)
{
   auto d = props.find(udi);
   if (d == props.end()) {
      return NULL;
   }
   auto p = d->second.find(key);
   // The pointer refers into the map, so it holds until that property changes or the devices are
   // replaced.
   return p == d->second.end() ? NULL : p->second.c_str();
}

char **
fakehal_all_devices(int *count)
{
   // The extra zeroed slot ends the array with NULL, even when no device is listed.
   char **out = (char **)calloc(devices.size() + 1, sizeof *out);
   for (size_t i = 0; i < devices.size(); i++) {
      out[i] = strdup(devices[i].c_str());
   }
   *count = (int)devices.size();
   return out;
}

void
fakehal_set_05_callbacks(HalContext *ctx, Hal05DeviceFn added,
                         Hal05DeviceFn removed)
{
   ctx05 = ctx;
   // A NULL callback with a live context leaves the earlier one in place, so added and removed can
   // be registered in two calls.
   if (ctx == NULL) {
      added05 = removed05 = NULL;
   }
   if (added != NULL) {
      added05 = added;
   }
   if (removed != NULL) {
      removed05 = removed;
   }
}

void
fakehal_set_04_functions(HalContext *ctx, const Hal04Functions *functions)
{
   ctx04 = ctx;
   functions04 = functions;
}

/* anvaraLinks_test.cpp --
 *    The adaptor of API errors and the holder of an API handle.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "anvaraPropertyList.h"
#include "cui/AnvaraLinks.h"

namespace {

/* A holder whose storage is read once its destructor has run, before
 * the memory goes. */
class Probe : public anvara::Handle {
public:
   explicit Probe(AnvaraHandle handle) : anvara::Handle(handle) {
      offset = reinterpret_cast<const char *>(&handle_) - reinterpret_cast<const char *>(this);
   }
   static void operator delete(void *p) {
      memcpy(&fieldAtDelete, static_cast<const char *>(p) + offset, sizeof fieldAtDelete);
      ::operator delete(p);
   }
   static ptrdiff_t offset;
   static AnvaraHandle fieldAtDelete;
};

ptrdiff_t Probe::offset = 0;
AnvaraHandle Probe::fieldAtDelete = -1;


TEST(AnvaraLinks, AdaptedErrorsTellCancelledFromFailed)
{
   std::vector<std::pair<bool, std::string>> seen;
   cui::AbortSlot onAbort = [&](bool cancelled, const cui::Error &e) {
      seen.emplace_back(cancelled, e.what());
   };
   auto adapted = cui::AdaptAnvaraError(onAbort);
   adapted(anvara::Error(ANVARA_ERROR_CANCELLED));
   adapted(anvara::Error(ANVARA_FAIL));
   adapted(anvara::Error(std::string("The disk went away")));
   ASSERT_EQ(3u, seen.size());
   EXPECT_TRUE(seen[0].first);
   EXPECT_EQ(anvara::GetErrorText(ANVARA_ERROR_CANCELLED), seen[0].second);
   EXPECT_FALSE(seen[1].first);
   EXPECT_EQ(anvara::GetErrorText(ANVARA_FAIL), seen[1].second);
   EXPECT_FALSE(seen[1].second.empty());
   EXPECT_EQ(std::make_pair(false, std::string("The disk went away")), seen[2]);
   /* An empty handler is never called. */
   cui::AdaptAnvaraError(cui::AbortSlot())(anvara::Error(ANVARA_FAIL));
}


TEST(AnvaraLinks, AHandleReleasesItsReferenceOnce)
{
   AnvaraHandle list = 0;
   ASSERT_EQ(0u, AnvaraPropertyList_Create(&list));
   AnvaraHandle_AddRef(list);
   ASSERT_EQ(2u, AnvaraHandle_GetRefCount(list));

   anvara::Handle *held = new Probe(list);
   EXPECT_EQ(list, held->Get());
   delete held;
   EXPECT_EQ(0, Probe::fieldAtDelete);
   EXPECT_EQ(1u, AnvaraHandle_GetRefCount(list));

   delete new anvara::Handle(list);
   EXPECT_FALSE(AnvaraHandle_IsValid(list));
   /* Around 0 nothing is released. */
   { anvara::Handle none(0); }
}

} // namespace

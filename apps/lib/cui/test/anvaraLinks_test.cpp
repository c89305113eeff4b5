/* anvaraLinks_test.cpp --
 *    The adaptor of API errors and the holder of an API handle.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "anvaraPropertyList.h"
#include "cui/AnvaraLinks.h"

namespace {

/* Shows where the holder keeps its handle. */
class Probe : public anvara::Handle {
public:
   explicit Probe(AnvaraHandle handle) : anvara::Handle(handle) {}
   const AnvaraHandle *Field() const { return &handle_; }
};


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

   /* Destroyed in place, so that the field's storage can be read
    * afterwards. */
   alignas(Probe) unsigned char storage[sizeof(Probe)];
   Probe *held = new (storage) Probe(list);
   const volatile AnvaraHandle *field = held->Field();
   EXPECT_EQ(list, held->Get());
   held->~Probe();
   EXPECT_EQ(0, *field);
   EXPECT_EQ(1u, AnvaraHandle_GetRefCount(list));

   delete new anvara::Handle(list);
   EXPECT_FALSE(AnvaraHandle_IsValid(list));
   /* Around 0 nothing is released. */
   { anvara::Handle none(0); }
}

} // namespace

/* The object layer, in a process that never initialises the API: its
 * exception, the one-shot callback wrapper, the host handle and the
 * 64-bit guest test. */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "anvara.h"
#include "anvaraCallback.h"
#include "anvaraxx/Callback.h"
#include "anvaraxx/Error.h"
#include "anvaraxx/Host.h"
#include "vmdbTestUtil.h"

namespace {

TEST(AnvaraxxError, TextsAndCodes)
{
   anvara::Error byText("the disk is gone");
   EXPECT_EQ(ANVARA_FAIL, byText.GetCode());
   EXPECT_STREQ("the disk is gone", byText.what());

   anvara::Error byCode(ANVARA_FILE_NOT_FOUND);
   EXPECT_EQ(ANVARA_FILE_NOT_FOUND, byCode.GetCode());
   EXPECT_STREQ("A file was not found", byCode.what());
   EXPECT_EQ("A file was not found", anvara::GetErrorText(ANVARA_FILE_NOT_FOUND));

   try {
      throw anvara::Error(ANVARA_ERROR_CANCELLED);
   } catch (const cui::Error &e) {
      const anvara::Error *a = dynamic_cast<const anvara::Error *>(&e);
      ASSERT_NE(nullptr, a);
      EXPECT_EQ(ANVARA_ERROR_CANCELLED, a->GetCode());
      EXPECT_EQ(anvara::GetErrorText(ANVARA_ERROR_CANCELLED), e.what());
   }
}


/* What one wrapper emitted. */
struct Outcome {
   int done = 0;
   std::vector<AnvaraError> errors;
   std::vector<int32> ints;   /* read in the done handler */
};

anvara::Callback *
Watch(Outcome *out, int32 readIndex = -1, int32 readId = 0)
{
   anvara::Callback *cb = new anvara::Callback();
   cb->done.connect([out, readIndex, readId](anvara::Callback &c) {
      out->done++;
      if (readIndex >= 0) {
         try {
            out->ints.push_back(c.GetIntResult(readIndex, readId));
         } catch (const anvara::Error &e) {
            out->errors.push_back(e.GetCode());
         }
      }
   });
   cb->error.connect([out](const anvara::Error &e) { out->errors.push_back(e.GetCode()); });
   return cb;
}


TEST(AnvaraxxCallback, TheInvalidHostHandleReachesTheErrorSignalAtOnce)
{
   EXPECT_EQ(1000, anvara::GetHostHandle());
   EXPECT_EQ(0, Anvara_GetHostHandle()) << "never initialised";
   Outcome out;
   anvara::Callback *cb = Watch(&out);
   AnvaraHost_FindVMs(anvara::GetHostHandle(), 0, "/tmp", ANVARA_GUEST_ANY, 0,
                      cb->GetHandle());
   /* cb has deleted itself. */
   EXPECT_EQ(0, out.done);
   EXPECT_EQ(std::vector<AnvaraError>{ ANVARA_INVALID_ARG }, out.errors);

   anvara::SetHostHandle(77);
   EXPECT_EQ(77, anvara::GetHostHandle());
   anvara::SetHostHandle(1000);
}


TEST(AnvaraxxCallback, ResultSetsDecideTheSignal)
{
   struct Case {
      const char *what;
      std::vector<AnvaraError> sets;     /* one signal per set */
      int done;
      std::vector<AnvaraError> errors;
   } cases[] = {
      { "one set, no error", { 0 }, 1, {} },
      { "cancelled: the error signal only", { ANVARA_ERROR_CANCELLED }, 0,
        { ANVARA_ERROR_CANCELLED } },
      { "the first failing set wins", { 0, 9, 6 }, 0, { 9 } },
      { "three good sets", { 0, 0, 0 }, 1, {} },
   };
   for (const Case &c : cases) {
      Outcome out;
      anvara::Callback *cb = Watch(&out);
      AnvaraHandle h = cb->GetHandle();
      AnvaraCallback_BeginGroup(h);
      for (size_t i = 0; i < c.sets.size(); i++) {
         if (i > 0) {
            AnvaraCallback_AddExpected(h);
         }
         AnvaraCallback_Signal(h, 0, c.sets[i]);
      }
      AnvaraCallback_EndGroup(h);
      EXPECT_EQ(c.done, out.done) << c.what;
      EXPECT_EQ(c.errors, out.errors) << c.what;
   }
}


TEST(AnvaraxxCallback, IntResults)
{
   struct Case {
      int32 index;
      int32 id;
      std::vector<int32> ints;
      std::vector<AnvaraError> errors;
   } cases[] = {
      { 0, 63003, { 42 }, {} },
      { 1, 63003, {}, { ANVARA_ERROR_BAD_VM_INDEX } },      /* one result set only */
      { 0, 63004, {}, { ANVARA_UNRECOGNIZED_PROPERTY } },   /* not in the set */
      { 0, 12345, {}, { ANVARA_UNRECOGNIZED_PROPERTY } },
   };
   for (const Case &c : cases) {
      Outcome out;
      anvara::Callback *cb = Watch(&out, c.index, c.id);
      AnvaraCallback_SignalInt(cb->GetHandle(), 0, 0, 63003, 42);
      EXPECT_EQ(1, out.done);
      EXPECT_EQ(c.ints, out.ints) << c.id;
      EXPECT_EQ(c.errors, out.errors) << c.id;
   }

   /* Read before completion: a set whose own error is not 0 is thrown
    * with that error. */
   Outcome out;
   anvara::Callback *cb = Watch(&out);
   AnvaraCallback_AddResult(cb->GetHandle(), 0, ANVARA_FILE_ERROR);
   AnvaraCallback_SetResultInt(cb->GetHandle(), 63003, 2);
   try {
      cb->GetIntResult(0, 63003);
      ADD_FAILURE() << "no throw";
   } catch (const anvara::Error &e) {
      EXPECT_EQ(ANVARA_FILE_ERROR, e.GetCode());
   }
   AnvaraCallback_SignalOne(cb->GetHandle());
   EXPECT_EQ(0, out.done);
   EXPECT_EQ(std::vector<AnvaraError>{ ANVARA_FILE_ERROR }, out.errors);
}


TEST(AnvaraxxCallback, ASecondCompletionIsOnlyLogged)
{
   Outcome out;
   anvara::Callback *cb = Watch(&out);
   AnvaraHandle h = cb->GetHandle();
   AnvaraHandle_AddRef(h);   /* an operation still holding it */
   AnvaraCallback_Signal(h, 0, 0);
   EXPECT_EQ(1, out.done);
   VmdbLogMark mark;
   AnvaraCallback_Signal(h, 0, 0);
   EXPECT_EQ(1, out.done);
   EXPECT_TRUE(out.errors.empty());
   EXPECT_TRUE(mark.Has("anvara callback " + std::to_string(h) +
                        " unexpectedly signalled more than once\n"))
      << mark.Text();
   AnvaraHandle_Release(h);
   EXPECT_FALSE(AnvaraHandle_IsValid(h));
}


TEST(Anvaraxx64BitGuests, RegisterTables)
{
   /* Vendor words as EBX, ECX, EDX. */
   struct Cpu {
      const char *what;
      uint32 maxExt, extEdx, maxBasic;
      const char *vendor;
      uint32 eax1, ecx1;
      bool expected;
   } cases[] = {
      { "extended range ends below 0x80000001", 0x80000000u, 1u << 29, 1, "GenuntelineI", 0, 1u << 5, false },
      { "no long mode", 0x80000008u, 0, 1, "GenuntelineI", 0, 1u << 5, false },
      { "no basic leaves", 0x80000008u, 1u << 29, 0, "GenuntelineI", 0, 1u << 5, false },
      { "Intel with VMX", 0x80000008u, 1u << 29, 0xd, "GenuntelineI", 0, 1u << 5, true },
      { "Intel without VMX", 0x80000008u, 1u << 29, 0xd, "GenuntelineI", 0, ~(1u << 5), false },
      { "AMD family 15, extended model 4", 0x80000018u, 1u << 29, 1, "AuthcAMDenti", 0x00040f00u, 0, true },
      { "AMD family 15, extended model 0", 0x80000018u, 1u << 29, 1, "AuthcAMDenti", 0x00000f00u, 0, false },
      { "AMD extended family 1", 0x80000018u, 1u << 29, 1, "AuthcAMDenti", 0x00140f00u, 0, false },
      { "AMD family 6", 0x80000018u, 1u << 29, 1, "AuthcAMDenti", 0x00040600u, 0, false },
      { "another vendor", 0x80000008u, 1u << 29, 1, "CentaurHauls", 0x00040f00u, 1u << 5, false },
   };
   for (const Cpu &c : cases) {
      static const Cpu *cur;
      cur = &c;
      anvara::CpuidFn fn = [](uint32 leaf) {
         anvara::CpuidRegs r = { 0, 0, 0, 0 };
         switch (leaf) {
         case 0x80000000u: r.eax = cur->maxExt; break;
         case 0x80000001u: r.edx = cur->extEdx; break;
         case 0:
            r.eax = cur->maxBasic;
            memcpy(&r.ebx, cur->vendor, 4);
            memcpy(&r.ecx, cur->vendor + 4, 4);
            memcpy(&r.edx, cur->vendor + 8, 4);
            break;
         case 1: r.eax = cur->eax1; r.ecx = cur->ecx1; break;
         }
         return r;
      };
      EXPECT_EQ(c.expected, anvara::HostSupports64BitGuests(fn)) << c.what;
   }
   /* The real processor answers without a fault. */
   (void)anvara::HostSupports64BitGuests();
}

} // namespace

/* nbd_test.cpp --
 *    Network block device paths, the client of this host and what an
 *    open of such a disk reports.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "diskTestLog.h"

#include "descriptor.h"
#include "nbd.h"

namespace {

using NbdDisk = DiskLogTest;

TEST(NbdPath, AnAtWithAColonAfterIt)
{
   struct {
      const char *path;
      bool nbd;
   } cases[] = {
      {"disk@host:1234", true},
      {"@:", true},
      {"a:b@host:1", true},
      {"a@b@c:1", true},
      {"/dir/x@y/z:w", true},
      {"host:1234", false},
      {"disk@host", false},
      {"a:b@host", false},
      {":@", false},
      {"", false},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(NbdPathIs(c.path) != FALSE, c.nbd) << c.path;
   }
}

TEST(NbdPath, TheClientOfThisHostDoesNothing)
{
   NbdConnection *conn = (NbdConnection *)&conn;
   NbdDescription desc;
   memset(&desc, 0x5a, sizeof desc);
   NbdDescription before = desc;
   uint32 diskErr = 77;
   struct iovec e = {NULL, 0};

   EXPECT_EQ(NbdClient_Connect("d@h:1", 0, 0, &conn, &desc, &diskErr),
             (uint32)NBD_ERR_NOT_IMPLEMENTED);
   EXPECT_EQ(conn, nullptr);
   EXPECT_EQ(memcmp(&desc, &before, sizeof desc), 0);
   EXPECT_EQ(NbdClient_Disconnect(NULL, &diskErr),
             (uint32)NBD_ERR_NOT_IMPLEMENTED);
   EXPECT_EQ(NbdClient_Read(NULL, 0, &e, 1, NULL, &diskErr),
             (uint32)NBD_ERR_NOT_IMPLEMENTED);
   EXPECT_EQ(NbdClient_Write(NULL, 0, &e, 1, NULL, &diskErr),
             (uint32)NBD_ERR_NOT_IMPLEMENTED);
   EXPECT_EQ(diskErr, 77u);
}

TEST_F(NbdDisk, OpeningFailsWithTheClientsCode)
{
   const DiskLibError want = DiskLib_MakeError(DISKLIBERR_NBD, 18);
   DiskHandle *h = (DiskHandle *)&h;
   EXPECT_EQ(DiskLib_Open("disk@localhost:10809", 0, NULL, &h), want);
   EXPECT_EQ(h, nullptr);
   EXPECT_EQ(DiskLib_Open("disk@localhost:10809", DISKLIB_FLAG_READ_ONLY,
                          NULL, &h), want);
   EXPECT_NE(strstr(DiskLib_ErrorText(want), "NBD_ERR_NOT_IMPLEMENTED"),
             nullptr) << DiskLib_ErrorText(want);
   EXPECT_NE(strstr(DiskLib_ErrorMessage(want), "NBD_ERR_NOT_IMPLEMENTED"),
             nullptr);
   std::string log = LogText();
   EXPECT_NE(log.find("DISKLIB-DSCPTR: : \"disk@localhost:10809\" : Failed to "
                      "open NBD extent.\n"), std::string::npos) << log;
   EXPECT_NE(log.find("NBD_ERR_NOT_IMPLEMENTED"), std::string::npos);

   EXPECT_STREQ(NbdError_Text(6), "NBD_ERR_HANDSHAKE");
   EXPECT_STREQ(NbdError_Message(20),
                "@&!*@*@(msg.nbd.invalid)invalid NBD error code");
   EXPECT_STREQ(NbdError_Text(20), "invalid NBD error code");
}

} // namespace

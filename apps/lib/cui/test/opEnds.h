/* opEnds.h --
 *    What the error handler and the done slot of one model operation saw.
 */
#ifndef CUI_OP_ENDS_H
#define CUI_OP_ENDS_H

#include <string>
#include <vector>

#include "cui/cui.h"
#include "vmdbLayout/Context.h"

/* What the two handlers of one operation saw, in order: "done", or
 * "abort <1 when cancelled, else 0> <text>"; and the database codes of
 * the errors (0 for another error). */
struct Ends {
   std::vector<std::string> seen;
   std::vector<int> codes;
   cui::AbortSlot Abort() {
      return [this](bool cancelled, const cui::Error &e) {
         seen.push_back(std::string("abort ") + (cancelled ? "1 " : "0 ") + e.what());
         const vmdb::Error *db = dynamic_cast<const vmdb::Error *>(&e);
         codes.push_back(db != NULL ? db->GetCode() : 0);
      };
   }
   sigc::slot<void> Done() {
      return [this] { seen.push_back("done"); };
   }
   typedef std::vector<std::string> List;
};

/* How often each handler ran, with the last error's flag and text. */
struct Slots {
   int done = 0;
   int errors = 0;
   bool cancelled = false;
   std::string text;
   cui::AbortSlot Abort() {
      return [this](bool c, const cui::Error &e) {
         errors++;
         cancelled = c;
         text = e.what();
      };
   }
   sigc::slot<void> Done() {
      return [this] { done++; };
   }
   bool Ended() const { return done + errors > 0; }
};

#endif

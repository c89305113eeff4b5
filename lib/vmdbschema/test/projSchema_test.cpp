/* projSchema_test.cpp --
 *    The project and hot-fix trees: golden dumps of the policy value
 *    forms, of both policy sets at every place they live and of the two
 *    trees; the records a second time as command inputs; the defaults
 *    and one-of choices fresh nodes have; the refused values.
 */
#include "vmdbSchemaDump.h"

#include <string.h>

#include "projSchema.h"
#include "projSchemaFold.h"
#include "vmdbDump.h"
#include "vmhsSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"
#include "vmdbTestUtil.h"

namespace {

// Checks the project and hot-fix schemas from three sides: dumps of the declared nodes against
// golden files, values read and written through a database that holds the trees, and the behavior
// of the routines after a failure. Dump and TreeDump turn routines into text, and the fold helpers
// shorten that text by replacing known records with their names. The value tests share the Trees
// fixture, which declares both trees and the host's command inputs afresh for each test. Records
// that appear in several places are compared with one another, so a golden file is needed for just
// one of them.
typedef void (*Routine)(VmdbDeclSchemaState *);

// Runs one routine below root at the given protection and returns its dump, with paths relative to
// root, which is what makes dumps from different places comparable.
std::string
Dump(Routine r, const std::string &root, uint32 level)
{
   // Starts at 1 so that a status left unwritten fails the check below. That check is an EXPECT
   // because an ASSERT cannot be used in a function that returns a value.
   int status = 1;
   std::string out = VmdbSchemaDumpRoutine(r, root, level, &status);
   EXPECT_EQ(0, status) << root;
   return out;
}

/* The records a tree dump is folded by, innermost first. */
std::vector<ProjFoldRecord>
Records()
{
   std::vector<ProjFoldRecord> forms = {
      {"boolPolicyValue", Dump(ProjSchema_DeclareBoolPolicyValue, "/v/", 1)},
      {"intPolicyValue", Dump(ProjSchema_DeclareIntPolicyValue, "/v/", 1)},
      {"strPolicyValue", Dump(ProjSchema_DeclareStrPolicyValue, "/v/", 1)},
   };
   // The three value forms must stay at the front, as one test keeps just the first three entries.
   std::vector<ProjFoldRecord> out = forms;
   // Folded by the forms before it is stored. When a tree dump reaches this record its forms have
   // already become single lines, so an unfolded policy set would never match it.
   out.push_back({"vmPolicies",
                  ProjFold(Dump(ProjSchema_DeclareVmPolicies, "/v/", 1),
                           forms)});
   out.push_back({"appPolicies",
                  ProjFold(Dump(ProjSchema_DeclareAppPolicies, "/v/", 1),
                           forms)});
   out.push_back({"job", Dump(VmdbSchema_DeclareJob, "/v/", 1)});
   out.push_back({"userPrefs", Dump(VmhsSchema_DeclarePrefs, "/v/", 1)});
   // Stored unfolded, like the job and preference records, so it is matched line by line as
   // dumped.
   out.push_back({"hostSettings",
                  Dump(VmhsSchema_DeclareHostSettings, "/v/", 1)});
   return out;
}

TEST(ProjSchema, PolicyFormsMatchTheirGoldenDumps)
{
   const struct {
      const char *file;
      Routine routine;
   } cases[] = {
      {"intPolicyValue.txt", ProjSchema_DeclareIntPolicyValue},
      {"boolPolicyValue.txt", ProjSchema_DeclareBoolPolicyValue},
      {"strPolicyValue.txt", ProjSchema_DeclareStrPolicyValue},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.file);
      // The golden file holds the dump at protection 1. The dump at 7 is checked against a text
      // made from this one, so it needs no file of its own.
      std::string at1 = Dump(c.routine, "/p/x/", 1);
      VmdbSchemaExpectGolden(c.file, at1);
      /* The caches are at 7 already; at 7 everything is. */
      EXPECT_EQ(ProjAtSeven(at1), Dump(c.routine, "/p/x/", 7));
   }
}

/* Each set is the same at every place it lives but for its flags. */
TEST(ProjSchema, PolicySetsAreTheSameAtEveryPlace)
{
   // Paths use the # and ## templates because schema nodes are declared for the template and not
   // for a numbered element.
   const std::string proj = "/proj/#/projState/val/";
   const std::string projVal =
      "/host2/#/util/proj/cmd/##/op/createProj/in/projVal/";
   const struct {
      const char *file;
      Routine routine;
      // Each place is paired with the protection it has in the full trees: 1 in stored values, 7
      // inside command inputs.
      std::vector<std::pair<std::string, uint32>> places;
   } cases[] = {
      {"vmPolicies.txt", ProjSchema_DeclareVmPolicies,
       {{proj + "defaultMVM/policyState/val/", 1},
        {proj + "mvm/#/policyState/val/", 1},
        {"/proj/#/cmd/##/op/addMVM/in/mvm/#/val/policyState/val/", 7},
        {projVal + "defaultMVM/policyState/val/", 7},
        {projVal + "mvm/#/policyState/val/", 7},
        {"/hotfix/#/hotfixState/val/vmPolicy/val/", 1}}},
      {"appPolicies.txt", ProjSchema_DeclareAppPolicies,
       {{proj + "app/policyState/val/", 1},
        {projVal + "app/policyState/val/", 7},
        {"/hotfix/#/hotfixState/val/appPolicy/val/", 1}}},
   };
   std::vector<ProjFoldRecord> forms = Records();
   // Drops the policy sets and the later records. With vmPolicies still in the list, the golden
   // text would shrink to a single line naming the record and would no longer show its content.
   forms.resize(3);
   for (const auto &c : cases) {
      std::string first;
      for (const auto &place : c.places) {
         SCOPED_TRACE(std::string(c.file) + " at " + place.first);
         std::string dump = Dump(c.routine, place.first, place.second);
         // The first place provides the reference and is checked against the golden file. It has
         // to be one at protection 1, since ProjAtSeven can raise a dump from 1 to 7 but not lower
         // it.
         if (first.empty()) {
            first = dump;
            VmdbSchemaExpectGolden(c.file, ProjFold(dump, forms));
         } else {
            // Compares unfolded dumps, so a single differing node at a later place shows up
            // directly.
            EXPECT_EQ(place.second == 7 ? ProjAtSeven(first) : first, dump);
         }
      }
   }
}

/* The project's and hot fix's records declared a second time, as the
 * host's create-project and create-hot-fix commands take them. */
const VmdbDeclStep kHostInputs[] = {
   NODE("host2"),
   DOWN,
      NODE("#"),
      DOWN,
         NODE("util"),
         DOWN,
            NODE("proj"),
            DOWN,
               NODE("cmd"),
               DOWN,
                  LEVEL_FLAGS(7),
                  NODE("##"),
                  DOWN,
                     ONEOF("op"),
                     DOWN,
                        NODE("createProj"),
                        DOWN,
                           NODE("in"),
                           DOWN,
                              NODE("projVal"),
                              DOWN,
                                 CALL(ProjSchema_DeclareProjVal),
                              UP,
                           UP,
                        UP,
                        NODE("createHotFix"),
                        DOWN,
                           NODE("in"),
                           DOWN,
                              NODE("hfVal"),
                              DOWN,
                                 CALL(ProjSchema_DeclareHotFixMetaData),
                              UP,
                           UP,
                        UP,
                     UP,
                  UP,
               UP,
            UP,
         UP,
      UP,
   UP,
};

void
DeclareTrees(VmdbDeclSchemaState *st)
{
   // Both trees are declared from the root in one run, followed by the host inputs, so a failure
   // in an earlier table also stops the later ones.
   static const VmdbDeclStep steps[] = {
      CALL(ProjSchema_Declare),
      CALL(ProjSchema_DeclareHotFix),
   };
   RUN_STEPS(st, steps);
   RUN_STEPS(st, kHostInputs);
}

/* The whole run from "/", dumped. */
std::string
TreeDump(VmdbDb *db, int *status)
{
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", 1);
   // The recorder is attached after Begin has set up the state and before the first step, so that
   // it sees every node of the run.
   VmdbSchemaRecorder rec;
   rec.Attach(&st);
   DeclareTrees(&st);
   *status = st.status;
   // A depth of 0 and the path "/" show that each DOWN in the tables was matched by an UP.
   EXPECT_EQ(0, st.depth);
   EXPECT_STREQ("/", st.path);
   return VmdbSchemaDump(db, "/", rec);
}

/* Every request's copy holds what its state's val/ holds. */
void
ExpectCopiesOfVal(const std::string &dump)
{
   // Counts the copies that were really compared, so that a dump without any requests cannot pass.
   int copies = 0;
   for (const std::string &line : ProjFoldLines(dump)) {
      std::string path = ProjFoldPath(line);
      const std::string tail = "/req/#/val/";
      if (path.size() < tail.size() ||
          path.compare(path.size() - tail.size(), tail.size(), tail) != 0) {
         continue;
      }
      // Cuts the tail but keeps its leading slash. For proj/#/projState/req/#/val/ that is 27
      // characters less 11 plus 1, so the first 17 remain: proj/#/projState/.
      std::string state = path.substr(0, path.size() - tail.size() + 1);
      if (state.find(tail) != std::string::npos) {
         continue; /* inside an outer copy, which holds it whole */
      }
      SCOPED_TRACE(path);
      // The marker is relative to the copy: three steps up lead from val over # and req to the
      // state node, whose val is the source.
      EXPECT_EQ("copy:../../../val/", ProjFoldField(line, 6));
      std::string val = ProjUnder(dump, state + "val/");
      std::string copy = ProjUnder(dump, path);
      // Without this, an empty value and an empty copy would count as equal.
      EXPECT_FALSE(val.empty());
      // Compares path, type and the fields after the flags, in sorted order. Flags are left out
      // because they differ on purpose, and the loop below checks them separately.
      EXPECT_EQ(ProjCopyShape(val), ProjCopyShape(copy));
      for (const std::string &l : ProjFoldLines(copy)) {
         EXPECT_EQ("7", ProjFoldField(l, 2)) << l;
      }
      copies++;
   }
   /* The project, its application policies and preferences, the
    * defaults, each MVM (state and addMVM), the host settings, the hot
    * fix, and the same inside createProj's input. */
   EXPECT_GT(copies, 7);
}

TEST(ProjSchema, TreesMatchTheirGoldenDumps)
{
   VmdbDb *db = NULL;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   int status = 1;
   // Taken once and used for all the checks below, so that the golden files and the comparisons
   // between places describe the same run.
   std::string dump = TreeDump(db, &status);
   EXPECT_EQ(0, status);
   ExpectCopiesOfVal(dump);

   std::vector<ProjFoldRecord> records = Records();
   // The lines are sorted by their first path component. What belongs to neither tree collects in
   // host, which keeps it out of both golden files.
   std::string proj, hotfix, host;
   for (const std::string &line : ProjFoldLines(dump)) {
      (line.rfind("proj/", 0) == 0     ? proj
       : line.rfind("hotfix/", 0) == 0 ? hotfix
                                       : host) += line + "\n";
   }
   VmdbSchemaExpectGolden("proj.txt", ProjFold(proj, records));
   VmdbSchemaExpectGolden("hotfix.txt", ProjFold(hotfix, records));

   /* The second places carry their own flags: 7 throughout. */
   const std::string in = "host2/#/util/proj/cmd/##/op/";
   // The project value as createProj takes it must equal the stored one line for line, once the
   // latter is raised to 7.
   EXPECT_EQ(ProjAtSeven(ProjUnder(dump, "proj/#/projState/val/")),
             ProjUnder(dump, in + "createProj/in/projVal/"));
   EXPECT_EQ(ProjAtSeven(ProjUnder(dump, "proj/#/projState/val/mvm/#/")),
             ProjUnder(dump, "proj/#/cmd/##/op/addMVM/in/mvm/#/val/"));
   // The stored metadata begins with projPath, which the command input does not have. The check
   // makes sure that this is indeed the first line before it is cut off at the first newline.
   std::string meta = ProjUnder(dump, "hotfix/#/hotfixState/val/metaData/val/");
   ASSERT_EQ(0u, meta.rfind("projPath/\tstr\t1\t", 0)) << meta;
   EXPECT_EQ(ProjAtSeven(meta.substr(meta.find('\n') + 1)),
             ProjUnder(dump, in + "createHotFix/in/hfVal/"));

   /* Declared again the same way: every node gives 1, nothing is new. */
   uint32 count = VmdbDb_CountEntries(db, "/", TRUE);
   // Holds the state together with the counters, so that the observer can reach both through its
   // single data pointer.
   struct Again {
      VmdbDeclSchemaState st;
      int nodes = 0, notOne = 0;
   } again;
   VmdbDeclSchema_Begin(&again.st, db, "/", 1);
   again.st.observerData = &again;
   again.st.observer = [](void *data, const char *path) {
      auto a = static_cast<Again *>(data);
      /* A copy is made again whole and answers 0. */
      if (strstr(path, "/req/#/val/") == NULL) {
         a->nodes++;
         // The observer looks at the status each node has just given; a value other than 1 means
         // the node was not recognized as already declared the same way.
         a->notOne += a->st.status != 1;
      }
   };
   DeclareTrees(&again.st);
   EXPECT_EQ(0, again.notOne);
   // Guards against an observer that is hardly ever called, which would leave notOne at 0 without
   // proving anything.
   EXPECT_GT(again.nodes, 1000);
   EXPECT_EQ(0, VmdbDeclSchema_Finish(&again.st, __FILE__, __LINE__));
   EXPECT_EQ(count, VmdbDb_CountEntries(db, "/", TRUE));
   Vmdb_ReleaseDb(db);
}

// Fixture with a database that already holds all trees. Its helpers cover the two sides used
// below: Choose sets values on numbered elements, Flags reads the schema on template paths.
class Trees : public VmdbSchemaTreeTest {
protected:
   void SetUp() override { Declare(DeclareTrees); }
   // Sets the pairs in the given order, and the order matters: a one-of must name its form before
   // a field of that form can be set. A failed ASSERT leaves just this helper, and the calling
   // test goes on.
   void Choose(const std::vector<std::pair<std::string, std::string>> &c) {
      for (const auto &ch : c) {
         ASSERT_EQ(0, Vmdb_Set(ctx, ch.first.c_str(), ch.second.c_str()))
            << ch.first;
      }
   }
   // Answers 99 when the lookup fails, which is above the flag values expected here, so an
   // undeclared node can be listed in the same table as declared ones.
   uint32 Flags(const std::string &path) {
      VmdbSchemaInfo info;
      if (VmdbDb_GetSchemaInfo(db, path.c_str(), &info) != 0) {
         return 99;
      }
      // Copied out first, because the info is released before the function returns.
      uint32 f = info.flags;
      VmdbDb_FreeSchemaInfo(db, &info);
      return f;
   }
};

// Names numbered elements, since values are read and written there, unlike in the template paths
// of the schema checks.
const char kMvm[] = "/proj/#1/projState/val/mvm/#1/policyState/val/";
const char kApp[] = "/proj/#1/projState/val/app/policyState/val/";

/* Fresh nodes read their defaults, below the choices that lead to them. */
TEST_F(Trees, FreshNodesReadTheirDefaults)
{
   const std::string mvm = kMvm, app = kApp;
   const std::string auth = mvm + "authentication/authenticate";
   const std::string len = mvm + "authentication/passwordPolicy/minLength";
   const std::string key = mvm + "authentication/keyLocator";
   const std::string hf = "/hotfix/#1/";
   const std::string meta = hf + "hotfixState/val/metaData/val/";
   // The cases run in order on one database and earlier choices stay in force. The two that expect
   // no form must therefore come before any case that chooses one for the same policy.
   const struct {
      std::vector<std::pair<std::string, std::string>> choices;
      std::string path;
      const char *value;
   } cases[] = {
      /* No form is chosen by default. */
      {{}, auth, ""},
      {{}, len, ""},
      {{{auth, "explicit"}}, auth + "/explicit/value", "1"},
      {{{auth, "script"}}, auth + "/script/default", "0"},
      {{{auth, "script"}}, auth + "/script/timeout", "10"},
      {{{auth, "http"}}, auth + "/http/value", "0"},
      {{{auth, "http"}}, auth + "/http/cacheTime", "0"},
      {{{auth, "ldap"}}, auth + "/ldap/value", "0"},
      {{{len, "explicit"}}, len + "/explicit/value", "0"},
      {{{len, "script"}}, len + "/script/default", "-1"},
      {{{len, "http"}}, len + "/http/value", "0"},
      {{{len, "ldap"}}, len + "/ldap/value", "0"},
      {{{len, "ldap"}}, len + "/ldap/port", "0"},
      {{{key, "explicit"}}, key + "/explicit/value", ""},
      {{{key, "script"}}, key + "/script/default", ""},
      /* The quarantine settings at both places. */
      {{}, mvm + "quarantine/networkType/disconnectTime", "-1"},
      {{}, mvm + "quarantine/showUpdatesAvailMsg", "1"},
      {{}, mvm + "guest/zone/#1/quarantine/networkType/disconnectTime", "-1"},
      {{}, mvm + "guest/zone/#1/quarantine/showUpdatesAvailMsg", "1"},
      {{{mvm + "guest/zone/#1/quarantine/descriptor/custom/script", "ldap"}},
       mvm + "guest/zone/#1/quarantine/descriptor/custom/script/ldap/port",
       "0"},
      {{}, mvm + "support/version", "1"},
      {{}, mvm + "encryption/configProtected", "1"},
      {{}, mvm + "scripts/envVars/#1/source", "vmPolicy"},
      {{}, mvm + "scripts/envVars/#1/type", "string"},
      {{}, mvm + "guest/zonePolicyOnError", "current"},
      {{}, mvm + "guest/customErrorZone", "-1"},
      {{}, mvm + "devices/usb/#1/present", "0"},
      {{}, "/proj/#1/projState/val/defaultMVM/policyState/val/cache", "0"},
      {{}, app + "uiExpose/general/enableResetPowerOff", "1"},
      {{}, app + "uiExpose/pref/editExit", "1"},
      {{}, app + "host/logLevel", "normal"},
      {{}, app + "host/customErrorZone", "-1"},
      {{}, app + "host/zone/#1/restrictICMP", "0"},
      {{}, app + "zoneDescription/#1/minDnsServersToMatch", "1"},
      {{}, app + "zoneDescription/#1/minWinsServersToMatch", "1"},
      {{}, app + "hotFix/submission", ""},
      {{}, "/proj/#1/present", "0"},
      {{}, "/proj/#1/projState/val/app", "0"},
      {{}, "/proj/#1/projState/val/mvm/#1/customPolicies", "1"},
      {{}, "/proj/#1/projState/val/pkg/#1/compress", "1"},
      {{}, "/proj/#1/projState/val/pkg/#1/app", "0"},
      {{}, "/proj/#1/projState/val/host/settingsState/val/minVmMemPct",
       "50"},
      {{}, hf + "status", "unknown"},
      {{}, hf + "present", "0"},
      {{}, meta + "version", "2"},
      {{}, meta + "request/type", "password"},
      {{}, meta + "response/type", "denied"},
      {{}, meta + "response/sentTime", "0"},
   };
   // Applies the choices first, as a field inside a form is out of reach until its one-of names
   // that form.
   for (const auto &c : cases) {
      Choose(c.choices);
      EXPECT_EQ(c.value, Get(c.path)) << c.path;
   }
}

/* The nodes whose shape is the point: a valued node with children, a
 * plain integer of the same name, what one place has and another lacks,
 * and the protection of the fields that differ from their place's. */
TEST_F(Trees, ShapesAndProtections)
{
   const std::string val = "/proj/#/projState/val/";
   const std::string in = "/host2/#/util/proj/cmd/##/op/";
   // Pairs of cases show the contrasts, for example cache, which the default MVM's policies have
   // at 1 and an MVM's policies lack with 99.
   const struct {
      std::string path;
      uint32 flags; /* 99: not declared */
   } cases[] = {
      {val + "app/", 1},
      {val + "app/notes/", 1},
      {val + "app/prefState/val/mks/", 1},
      {val + "pkg/#/app/", 1},
      {val + "pkg/#/app/notes/", 99},
      {val + "defaultMVM/policyState/val/cache/", 1},
      {val + "mvm/#/policyState/val/cache/", 99},
      {val + "pkg/#/mvm/#/cfgPath/", 1},
      {val + "pkg/#/mvm/#/displayName/", 99},
      {"/hotfix/#/hotfixState/val/metaData/val/projPath/", 1},
      {in + "createHotFix/in/hfVal/projPath/", 99},
      {in + "createHotFix/in/hfVal/projid/", 7},
      {"/hotfix/#/hotfixState/val/vmConfig/file/", 1},
      {"/hotfix/#/hotfixState/val/vmConfig/val/", 99},
      /* Caches at 7 wherever; a string whatever the value's type. */
      {val + "mvm/#/policyState/val/uiExpose/snapshots/http/cacheValue/", 7},
      {val + "mvm/#/policyState/val/uiExpose/snapshots/http/cacheSecure/", 1},
      {val + "mvm/#/policyState/val/uiExpose/container/ldap/cacheTime/", 7},
      {val + "mvm/#/policyState/val/uiExpose/container/ldap/cache/", 1},
      {val + "app/policyState/val/hotFix/submission/ldap/cacheValue/", 7},
      {"/hotfix/#/hotfixState/val/vmPolicy/val/quarantine/"
       "configurationBlock/http/cacheTime/",
       7},
      {in + "createProj/in/projVal/app/policyState/val/uiExpose/keys/"
            "configProtectKey/",
       7},
      {in + "createProj/in/projVal/mvm/#/policyState/req/#/val/", 7},
      /* The project: read only but for its commands and requests. */
      {"/proj/#/host/", 1},
      {"/proj/#/projState/req/#/val/displayName/", 7},
      {"/proj/#/present/", 1},
      {"/proj/#/cmd/", 1},
      {"/proj/#/cmd/##/op/addMVM/in/mvm/#/dirName/", 7},
      {"/proj/#/cmd/##/op/createRecoveryKey/in/keyDir/", 7},
      {"/proj/#/cmd/##/op/createRecoveryKey/in/password/", 6},
      {"/proj/#/cmd/##/cancel/", 7},
      {"/proj/#/cmd/##/status/", 1},
      {"/hotfix/#/status/", 1},
      {"/hotfix/#/hotfixState/req/#/val/appPolicy/file/", 7},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.flags, Flags(c.path)) << c.path;
   }
   VmdbSchemaInfo info;
   // snapshots is a bool policy, yet its cached value must be declared as a string, as the field
   // table is common to all value types.
   ASSERT_EQ(0, VmdbDb_GetSchemaInfo(
                   db,
                   (val + "mvm/#/policyState/val/uiExpose/snapshots/ldap/"
                          "cacheValue/")
                      .c_str(),
                   &info));
   EXPECT_EQ((uint32)VMDB_TYPE_STR, info.type);
   VmdbDb_FreeSchemaInfo(db, &info);
}

/* Refused values change nothing. */
TEST_F(Trees, BadValuesAreRefused)
{
   const std::string mvm = kMvm, app = kApp;
   const std::string auth = mvm + "authentication/authenticate";
   const std::string sub = app + "hotFix/submission";
   // Puts both one-of nodes into a known state. The explicit value is set to 0 because its default
   // is 1, so a later 0 shows that the stored value survived and was not reset to its default.
   Choose({{auth, "explicit"}, {auth + "/explicit/value", "0"},
           {sub, "email"}, {sub + "/email/addr", "a@b"}});
   // Each case names a write, the code it must fail with, and a second path with the value that
   // must still be there. Writes into a form that is not chosen give -19, while unknown choices
   // give a type mismatch.
   const struct {
      std::string path, value;
      int code;
      std::string reread, still;
   } cases[] = {
      {"/hotfix/#1/status", "bogus", VMDB_E_TYPEMISMATCH, "/hotfix/#1/status",
       "unknown"},
      {"/hotfix/#1/status", "OK", VMDB_E_TYPEMISMATCH, "/hotfix/#1/status",
       "unknown"},
      {auth + "/script/timeout", "5", -19, auth, "explicit"},
      {auth + "/ldap/cacheValue", "x", -19, auth + "/explicit/value", "0"},
      {auth, "implicit", VMDB_E_TYPEMISMATCH, auth, "explicit"},
      {sub + "/explicit/value", "x", -19, sub + "/email/addr", "a@b"},
      {sub + "/file/info", "x", -19, sub, "email"},
      {mvm + "devices/usb/#1/allowChange/http/value", "1", -19,
       mvm + "devices/usb/#1/allowChange", ""},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.code, Vmdb_Set(ctx, c.path.c_str(), c.value.c_str()))
         << c.path;
      // Reading back right after each refusal ties a changed value to the write that caused it.
      EXPECT_EQ(c.still, Get(c.reread)) << c.path;
   }
   // Get returns a failure as its code in angle brackets, so this says that a field of an unchosen
   // form cannot be read either.
   EXPECT_EQ("<-19>", Get(sub + "/ldap/server"));
   // An allowed value goes through at the same path that refused "bogus" and "OK".
   ASSERT_EQ(0, Vmdb_Set(ctx, "/hotfix/#1/status", "locked"));
   /* The other choice excludes the first. */
   ASSERT_EQ(0, Vmdb_Set(ctx, sub.c_str(), "ldap"));
   // Once the choice moves from email to ldap, the address set earlier can no longer be read, and
   // the new form starts from its own defaults.
   EXPECT_EQ("<-19>", Get(sub + "/email/addr"));
   EXPECT_EQ("0", Get(sub + "/ldap/port"));
}

/* Passwords and the exported key never show in a log. */
TEST_F(Trees, SecretsAreHiddenInLogs)
{
   const std::string auth = std::string(kMvm) + "authentication/authenticate";
   // The two one-of choices come before the passwords below them. The user name is set as a value
   // that may be shown.
   Choose({{auth, "ldap"},
           {auth + "/ldap/password", "ldap-pw"},
           {"/proj/#1/projState/val/activeDirectory/password", "ad-pw"},
           {std::string(kApp) + "uiExpose/keys/configProtectKey", "cpk-text"},
           {"/proj/#1/cmd/##1/op", "createRecoveryKey"},
           {"/proj/#1/cmd/##1/op/createRecoveryKey/in/password", "rk-pw"},
           {"/proj/#1/projState/val/activeDirectory/username", "ann"}});
   VmdbLogMark mark;
   EXPECT_EQ(0, Vmdb_LogTuples(ctx, "/proj/#1/"));
   // The ordinary user name must appear, which proves that the values were logged at all;
   // otherwise an empty log would pass the checks for the secrets.
   EXPECT_TRUE(mark.Has("ann")) << mark.Text();
   for (const char *secret : {"ldap-pw", "ad-pw", "cpk-text", "rk-pw"}) {
      EXPECT_FALSE(mark.Has(secret)) << secret;
   }
}

/* Entered after a failure, every routine leaves all alone. */
TEST(ProjSchema, RoutineAfterAFailureDoesNothing)
{
   // Holds each routine that projSchema.cpp offers outside its own namespace; a new one should be
   // added here as well.
   const Routine routines[] = {
      ProjSchema_DeclareIntPolicyValue,  ProjSchema_DeclareBoolPolicyValue,
      ProjSchema_DeclareStrPolicyValue,  ProjSchema_DeclareVmPolicies,
      ProjSchema_DeclareQuarantine,      ProjSchema_DeclareGuestZone,
      ProjSchema_DeclareAppPolicies,     ProjSchema_DeclareZoneDescription,
      ProjSchema_DeclareNetFilter,       ProjSchema_Declare,
      ProjSchema_DeclareProjVal,         ProjSchema_DeclareMvmVal,
      ProjSchema_DeclarePackage,         ProjSchema_DeclareHotFix,
      ProjSchema_DeclareHotFixVal,       ProjSchema_DeclareHotFixMetaData,
   };
   for (Routine r : routines) {
      // A new database for each routine keeps one that does declare something from disturbing the
      // count of the next.
      VmdbDb *db = NULL;
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 1);
      // Sets the failure by hand, as if an earlier step of the same run had met it.
      st.status = VMDB_E_NOMEM;
      uint32 count = VmdbDb_CountEntries(db, "/", TRUE);
      VmdbLogMark mark;
      r(&st);
      EXPECT_EQ(VMDB_E_NOMEM, st.status);
      // Position and depth must be untouched too, so that the caller's own remaining steps still
      // line up.
      EXPECT_EQ(0, st.depth);
      EXPECT_STREQ("/", st.path);
      EXPECT_EQ(count, VmdbDb_CountEntries(db, "/", TRUE));
      // The failure belongs to an earlier step, so the routine must not report it a second time.
      EXPECT_EQ("", mark.Text());
      Vmdb_ReleaseDb(db);
   }
}

/* A clash inside a policy value stops the set and its caller there. */
TEST(ProjSchema, ClashInsideAPolicyValueStopsTheRun)
{
   VmdbDb *db = NULL;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   VmdbSchemaInfo node = {};
   node.flags = 1;
   // Declares the nodes on the way to the clash just as the policy table does, with clipboard as a
   // one-of, so that the run gets past them.
   for (const char *p : {"/v/", "/v/uiExpose/", "/v/uiExpose/clipboard/"}) {
      node.type = strcmp(p, "/v/uiExpose/clipboard/") == 0 ? VMDB_TYPE_ONEOF
                                                          : VMDB_TYPE_NONE;
      ASSERT_EQ(0, VmdbDb_AddSchema(db, p, &node));
   }
   node.type = VMDB_TYPE_NONE;
   ASSERT_EQ(0, VmdbDb_AddSchema(db, "/v/uiExpose/clipboard/http/", &node));
   // The one node that disagrees: a string at protection 1, where the http fields declare
   // cacheTime as an integer with the cache flags.
   node.type = VMDB_TYPE_STR;
   ASSERT_EQ(0,
             VmdbDb_AddSchema(db, "/v/uiExpose/clipboard/http/cacheTime/",
                              &node));
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/v/", 1);
   VmdbLogMark mark;
   ProjSchema_DeclareVmPolicies(&st);
   EXPECT_EQ(VMDB_E_SCHEMAMISMATCH, st.status);
   // cacheValue is the step directly before cacheTime, so its presence shows that the run got
   // exactly that far.
   EXPECT_TRUE(VmdbDb_IsDeclared(db, "/v/uiExpose/clipboard/http/cacheValue/"));
   // The ldap form comes next inside the same policy, and screenshot is the next policy in the
   // calling table. The absence of both shows that the error stops the inner routine as well as
   // its caller.
   EXPECT_FALSE(VmdbDb_IsDeclared(db, "/v/uiExpose/clipboard/ldap/"));
   EXPECT_FALSE(VmdbDb_IsDeclared(db, "/v/uiExpose/screenshot/"));
   // The message must point to the source file that holds the table, even though the run was
   // started from this test.
   EXPECT_TRUE(mark.Has("lib/vmdbschema/projSchema.cpp:")) << mark.Text();
   EXPECT_TRUE(mark.Has(": Schema declaration error: -13, Schema mismatch\n"));
   Vmdb_ReleaseDb(db);
}

} // namespace

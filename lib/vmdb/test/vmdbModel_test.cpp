/* A long seeded mix of sets, unsets, reads, commits, aborts and change
 * deliveries by two writers, checked step by step against a plain model
 * of the tuples, the open transactions and the undelivered changes. */
#include <map>
#include <random>
#include <tuple>

#include "vmdbTestUtil.h"

namespace {

// Runs random operations on a database through two writing contexts and foretells each result with
// a model held in ordinary maps. Each operation goes to the model first, which gives the expected
// return code, and then to the database. Accesses gather in the writer's pending records, Commit
// checks their sequence numbers and moves them into the tuples, and the changes it notes are
// compared with what a listening context receives when Deliver turns the poll. CheckTuples
// compares the whole stored state from time to time.
struct MTuple {
   uint64 seq;
   // FALSE marks a tombstone: the path has no value, but its sequence number lives on.
   bool set;
   std::string value;
};

// What a transaction remembers of one path. The sequence number is the one the tuple would get at
// commit, fixed at the first touch.
struct MOp {
   uint32 action;
   bool hasValue;
   std::string value;
   uint64 seq;
};

/* A delivered or expected change: path, action, value, sequence. */
typedef std::tuple<std::string, uint32, std::string, uint64> Change;

// One context and the model of its transaction. The pending map is empty whenever inTx is false,
// and it is ordered by path, which the commit order relies on.
struct Writer {
   VmdbCtx *ctx = nullptr;
   bool inTx = false;
   bool writes = false;
   std::map<std::string, MOp> pending;
};

bool
IsElement(const std::string &p)
{
   return VmdbPath_IsArrayElement(p.c_str());
}

// Paths end in a slash, so "/r/#1/" would not take in "/r/#10/". Keys with a common prefix lie
// together in an ordered map, which lets the callers start at lower_bound and stop at the first
// key that fails.
bool
Under(const std::string &key, const std::string &p)
{
   return key.compare(0, p.size(), p) == 0;
}

class Model : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      for (const char *p : {"/r/", "/r/#/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db, p));
      }
      ASSERT_EQ(0, VmdbTestDeclare(db, "/r/s/", VMDB_TYPE_STR));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/r/t/", VMDB_TYPE_STR, "T"));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/r/#/a/", VMDB_TYPE_STR));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/r/#/b/", VMDB_TYPE_STR, "dflt"));
      defaults = {{"/r/t/", "T"}};
      leaves = {"/r/s/", "/r/t/"};
      // Three elements with two leaves each, plus the two plain leaves, give eight paths that can
      // be set; only the "b" leaves and "/r/t/" have a default.
      for (const char *e : {"/r/#1/", "/r/#2/", "/r/#a/"}) {
         elements.push_back(e);
         leaves.push_back(std::string(e) + "a/");
         leaves.push_back(std::string(e) + "b/");
         defaults[std::string(e) + "b/"] = "dflt";
      }
      for (Writer &w : writers) {
         ASSERT_EQ(0, Vmdb_AllocCtx(db, &w.ctx));
      }
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &listener));
      Vmdb_SetCtxParam(listener, VMDB_CTXPARAM_CALLBACK_FN,
                       (uintptr_t)OnChange);
      // OnChange is static and finds the fixture through this pointer.
      Vmdb_SetCtxParam(listener, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)this);
      ASSERT_EQ(0, Vmdb_PollRegister(listener, &poll.poll));
      ASSERT_EQ(0, Vmdb_RegisterCallback(
                      listener, "/r/", VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                      Registered));
   }
   void TearDown() override {
      for (Writer &w : writers) {
         Vmdb_FreeCtx(w.ctx);
      }
      // The listener leaves the poll before its context is freed, and all contexts are gone before
      // the release, which must return 0.
      Vmdb_PollUnregister(listener);
      Vmdb_FreeCtx(listener);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }

   static void Registered(void) {}
   static void OnChange(void *data, VmdbCbFunction, VmdbUpdate *list) {
      Model *m = static_cast<Model *>(data);
      for (VmdbUpdate *u = list; u != NULL; u = u->next) {
         // An absent value becomes "", the same text the model notes for an unset.
         const char *value = u->value;
         m->delivered.emplace_back(std::string(u->path), (uint32)u->action,
                                   value != NULL ? value : "",
                                   (uint64)u->seq);
      }
   }

   std::string Default(const std::string &p) {
      auto it = defaults.find(p);
      return it == defaults.end() ? "" : it->second;
   }

   /* One access as the context records it; FALSE when nothing is
    * recorded (unsetting an absent value). */
   void Access(Writer &w, uint32 action, const std::string &p,
               const std::string &value) {
      auto op = w.pending.find(p);
      // A second touch keeps the sequence number of the first, so staleness is measured from the
      // first access. A read changes nothing here, while a write turns an earlier read into a
      // write.
      if (op != w.pending.end()) {
         if (action != VMDB_ACTION_GET) {
            op->second.action = action;
            op->second.hasValue = action == VMDB_ACTION_SET;
            if (action == VMDB_ACTION_SET) {
               op->second.value = value;
            }
            w.writes = true;
         }
         return;
      }
      // Sequence 1 stands for a path with no tuple. A tuple at 4 gives a record of 5; if the other
      // writer commits 5 first, the commit wants 6 and the record is stale.
      MOp n{action, action == VMDB_ACTION_SET, value, 1};
      auto t = tuples.find(p);
      if (t != tuples.end()) {
         if (action != VMDB_ACTION_SET) {
            n.value = t->second.set ? t->second.value : "";
            // Reading a tombstone records that there was no value.
            n.hasValue = action == VMDB_ACTION_UNSET ? false : t->second.set;
         }
         // An absent leaf needs no unset record, but an absent element still gets one and so still
         // yields a change.
         n.seq = t->second.seq + 1;
      } else if (action == VMDB_ACTION_UNSET && !IsElement(p)) {
         return;
      }
      w.pending[p] = n;
      if (action != VMDB_ACTION_GET) {
         w.writes = true;
      }
   }

   /* The commit: -20 when a record is stale, else applied in the
    * commit's order with the listener's changes recorded. */
   int Commit(Writer &w) {
      int ret = 0;
      // A transaction that only read is not checked and cannot be stale.
      if (w.writes) {
         std::vector<std::pair<std::string, MOp>> list;
         // Leaf unsets come first, then element unsets, then sets and reads, each group in path
         // order. An element unset erases everything under it, so a set made after it in the same
         // transaction has to be applied later to survive.
         for (int g = 0; g < 3; g++) {
            for (auto &e : w.pending) {
               int group = e.second.action != VMDB_ACTION_UNSET ? 2
                           : IsElement(e.first)                 ? 1
                                                                : 0;
               if (group == g) {
                  list.push_back(e);
               }
            }
         }
         // All records are checked, reads included, before any is applied; one stale record leaves
         // tuples and changes as they were.
         for (auto &e : list) {
            auto t = tuples.find(e.first);
            // Elements have no tuple of their own, so their records carry 1 and pass.
            uint64 want = t != tuples.end() ? t->second.seq + 1 : 1;
            if (e.second.seq != want) {
               ret = VMDB_E_STALE;
               break;
            }
         }
         for (auto &e : ret == 0 ? list : decltype(list)()) {
            const std::string &p = e.first;
            const MOp &op = e.second;
            if (op.action == VMDB_ACTION_GET) {
               continue;
            }
            if (op.action == VMDB_ACTION_SET) {
               tuples[p] = {op.seq, true, op.value};
            } else if (IsElement(p)) {
               // Erases the tombstones as well, so a leaf set anew after this commit starts again
               // at sequence 1.
               for (auto t = tuples.lower_bound(p);
                    t != tuples.end() && Under(t->first, p);) {
                  t = tuples.erase(t);
               }
            } else {
               // The tombstone keeps counting the sequence, so a record taken before the unset is
               // found stale.
               tuples[p] = {op.seq, false, ""};
            }
            // A later change of the same path replaces one not yet delivered: two sets between
            // deliveries are expected as one change with the last value.
            changes[p] = Change(p, op.action,
                                op.action == VMDB_ACTION_SET ? op.value : "",
                                op.seq);
         }
      }
      // A stale commit ends the transaction too.
      w.pending.clear();
      w.inTx = false;
      w.writes = false;
      return ret;
   }

   template <class F>
   int InOwnTx(Writer &w, F op) {
      // Outside a transaction the operation is a transaction by itself and is committed at once;
      // inside one it is only recorded and 0 is expected.
      bool own = !w.inTx;
      if (own) {
         w.inTx = true;
         w.writes = false;
      }
      op();
      return own ? Commit(w) : 0;
   }

   void Set(Writer &w, const std::string &p, const std::string &v) {
      int want = InOwnTx(w, [&] { Access(w, VMDB_ACTION_SET, p, v); });
      EXPECT_EQ(want, Vmdb_Set(w.ctx, p.c_str(), v.c_str())) << p << "=" << v;
   }

   void Unset(Writer &w, const std::string &p) {
      int want = InOwnTx(w, [&] {
         // The paths are gathered before any is recorded, because Access may add to the pending
         // map that is being walked here.
         std::vector<std::string> paths{p};
         for (auto t = tuples.lower_bound(p);
              t != tuples.end() && Under(t->first, p); ++t) {
            if (t->first != p) {
               paths.push_back(t->first);
            }
         }
         for (auto o = w.pending.lower_bound(p);
              o != w.pending.end() && Under(o->first, p); ++o) {
            // Paths written only in this transaction have no tuple yet; those that have one were
            // taken by the loop above.
            if (o->first != p && tuples.count(o->first) == 0) {
               paths.push_back(o->first);
            }
         }
         for (const std::string &s : paths) {
            Access(w, VMDB_ACTION_UNSET, s, "");
         }
      });
      EXPECT_EQ(want, Vmdb_Unset(w.ctx, p.c_str())) << p;
   }

   void Get(Writer &w, const std::string &p) {
      bool has = false;
      std::string value;
      // Inside a transaction the writer's own record hides the tuple. A read of the tuple is
      // recorded, so a change by the other writer makes a writing transaction stale.
      auto op = w.inTx ? w.pending.find(p) : w.pending.end();
      if (op != w.pending.end()) {
         has = op->second.hasValue;
         value = op->second.value;
      } else {
         auto t = tuples.find(p);
         if (t != tuples.end()) {
            has = t->second.set;
            value = t->second.value;
         }
         if (w.inTx) {
            Access(w, VMDB_ACTION_GET, p, "");
         }
      }
      char buf[64];
      EXPECT_EQ(has ? 0 : 1, Vmdb_Get(w.ctx, p.c_str(), buf, sizeof buf))
         << p;
      // A value set to "" is still a value: the call returns 0 and the default is not used.
      EXPECT_EQ(has ? value : Default(p), buf) << p;
   }

   void Deliver() {
      delivered.clear();
      while (poll.RunReady() > 0) {
      }
      std::vector<Change> want;
      // The map yields the changes in path order, so the order of delivery is compared as well.
      for (auto &c : changes) {
         want.push_back(c.second);
      }
      EXPECT_EQ(want, delivered);
      changes.clear();
   }

   /* Every tuple, tombstones included, against the model. */
   void CheckTuples() {
      std::map<std::string, MTuple> seen;
      // The function captures nothing and gets both the fixture and the map through its data
      // pointer.
      auto fn = [](void *data, const char *, const char *path, void *v) {
         const VmdbTuple *t = static_cast<const VmdbTuple *>(v);
         auto *self = static_cast<std::pair<Model *, decltype(seen) *> *>(data);
         self->second->emplace(
            path, MTuple{t->seq, t->set != 0,
                         VmdbTupleValue(&self->first->db->allocator, t) != NULL
                            ? VmdbTupleValue(&self->first->db->allocator, t)
                            : ""});
         return 0;
      };
      std::pair<Model *, decltype(seen) *> data(this, &seen);
      ASSERT_EQ(0, VmdbDb_WalkSubtree(db, "/r/", FALSE, fn, &data));
      // With equal counts, finding each model path in the map is enough to prove both sides hold
      // the same paths.
      ASSERT_EQ(tuples.size(), seen.size());
      for (auto &t : tuples) {
         auto s = seen.find(t.first);
         ASSERT_NE(s, seen.end()) << t.first;
         EXPECT_EQ(t.second.seq, s->second.seq) << t.first;
         EXPECT_EQ(t.second.set, s->second.set) << t.first;
         EXPECT_EQ(t.second.value, s->second.value) << t.first;
      }
   }

   VmdbDb *db = nullptr;
   Writer writers[2];
   VmdbCtx *listener = nullptr;
   VmdbManualPoll poll;
   std::map<std::string, MTuple> tuples;
   std::map<std::string, Change> changes;
   std::vector<Change> delivered;
   std::map<std::string, std::string> defaults;
   std::vector<std::string> leaves;
   std::vector<std::string> elements;
};

TEST_F(Model, LongRandomMixMatchesTheModel)
{
   Log_SetQuiet(TRUE);
   // The seeds share one database and one model, so the second and third start from the tuples
   // left by the one before.
   for (uint32 seed : {1u, 2u, 0x5eedu}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      std::mt19937 rng(seed);
      auto pick = [&](size_t n) {
         return (size_t)std::uniform_int_distribution<size_t>(0, n - 1)(rng);
      };
      static const char *const values[] = {"", "x", "y", "zz", "a longer one"};
      for (int step = 0; step < 3000 && !HasFailure(); step++) {
         Writer &w = writers[pick(2)];
         // The ranges shift with the transaction. Inside one, 70 to 87 commits, 88 to 91 aborts
         // and 92 to 99 delivers; outside, 70 to 79 begins one and 80 to 99 delivers.
         size_t r = pick(100);
         if (r < 30) {
            Set(w, leaves[pick(leaves.size())], values[pick(5)]);
         } else if (r < 40) {
            Unset(w, leaves[pick(leaves.size())]);
         } else if (r < 46) {
            Unset(w, elements[pick(elements.size())]);
         } else if (r < 70) {
            Get(w, leaves[pick(leaves.size())]);
         } else if (r < 80 && !w.inTx) {
            ASSERT_EQ(0, Vmdb_BeginTransaction(w.ctx));
            w.inTx = true;
            w.writes = false;
         } else if (r < 88 && w.inTx) {
            int want = Commit(w);
            ASSERT_EQ(want, Vmdb_EndTransaction(w.ctx, TRUE)) << step;
         } else if (r < 92 && w.inTx) {
            // An abort drops the records and leaves tuples and undelivered changes alone.
            w.pending.clear();
            w.inTx = false;
            w.writes = false;
            ASSERT_EQ(0, Vmdb_EndTransaction(w.ctx, FALSE));
         } else {
            Deliver();
         }
         if (step % 250 == 0) {
            CheckTuples();
         }
      }
      // Open transactions are closed so that the next seed starts with none, and what they changed
      // is delivered and checked below.
      for (Writer &w : writers) {
         if (w.inTx) {
            int want = Commit(w);
            EXPECT_EQ(want, Vmdb_EndTransaction(w.ctx, TRUE));
         }
      }
      Deliver();
      CheckTuples();
   }
}

} // namespace

/* value_test.cpp --
 *    Text values and their conversions, the database error, and the
 *    reference counting of the wrapper's objects.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "vmdbLayout/Context.h"

namespace {

/* What a conversion gives: the number, or the exact failure message. */
template <class T>
std::string
Convert(const std::string &text)
{
   try {
      T v = Value(text);
      return std::to_string(v);
   } catch (const vmdb::Error &e) {
      EXPECT_EQ(-1, e.GetCode());
      return e.what();
   }
}

TEST(Value, Conversions)
{
   struct Case {
      const char *text;
      const char *type;
      std::string want;
   } cases[] = {
      {"  42", "int", "42"},
      {"42 apples", "int", "42"},
      {"0x10", "int", "0"},
      {"-7", "int", "-7"},
      {"", "int", "Value::operator int(): unable to convert value '' to int"},
      {"abc", "int", "Value::operator int(): unable to convert value 'abc' to int"},
      {"4294967296", "int",
       "Value::operator int(): unable to convert value '4294967296' to int"},
      {"-0", "int", "0"},
      {"007", "int", "7"},
      {"+3", "int", "3"},
      {"-", "int", "Value::operator int(): unable to convert value '-' to int"},
      {"12\n", "int", "12"},
      {"-999999999", "int", "-999999999"},
      {"2147483647", "int", "2147483647"},
      {"-2147483648", "int", "-2147483648"},
      {"2147483648", "int",
       "Value::operator int(): unable to convert value '2147483648' to int"},
      {"4294967296", "int64", "4294967296"},
      {"-999999999999999999", "int64", "-999999999999999999"},
      {"9223372036854775808", "int64",
       "Value::operator int64(): unable to convert value '9223372036854775808' to int64"},
      {"x", "int64", "Value::operator int64(): unable to convert value 'x' to int64"},
      {"4294967295", "unsigned", "4294967295"},
      {"", "unsigned",
       "Value::operator unsigned int(): unable to convert value '' to unsigned int"},
      {"2", "bool", "1"},
      {"0", "bool", "0"},
      {"true", "bool", "Value::operator int(): unable to convert value 'true' to int"},
   };
   for (const Case &c : cases) {
      std::string type = c.type;
      std::string got = type == "int"      ? Convert<int>(c.text)
                        : type == "int64"  ? Convert<int64>(c.text)
                        : type == "bool"   ? Convert<bool>(c.text)
                                           : Convert<unsigned int>(c.text);
      EXPECT_EQ(c.want, got) << "'" << c.text << "' as " << c.type;
   }
}

TEST(Value, Texts)
{
   EXPECT_EQ("-5", Value(-5).Text());
   EXPECT_EQ("1", Value(true).Text());
   EXPECT_EQ("0", Value(false).Text());
   EXPECT_EQ("1099511627776", Value(int64(1) << 40).Text());
   EXPECT_EQ("0", Value(0).Text());
   EXPECT_EQ("-2147483648", Value(INT_MIN).Text());
   EXPECT_EQ("-9223372036854775808", Value(int64(INT64_MIN)).Text());
   EXPECT_EQ("9223372036854775807", Value(int64(INT64_MAX)).Text());
   EXPECT_EQ("", Value((const char *)NULL).Text());
   EXPECT_EQ("a b", std::string(Value(std::string("a b"))));
}

TEST(Error, CodesAndTexts)
{
   vmdb::Error cancelled(-48);
   EXPECT_STREQ("Operation cancelled", cancelled.what());
   EXPECT_EQ(-48, cancelled.GetCode());

   vmdb::Error small(-23, "");
   EXPECT_STREQ("The supplied buffer is too small", small.what());
   EXPECT_EQ(-23, small.GetCode());

   vmdb::Error told(-23, "no room");
   EXPECT_STREQ("no room", told.what());
   EXPECT_EQ(-23, told.GetCode());

   vmdb::Error text(std::string("something broke"));
   EXPECT_STREQ("something broke", text.what());
   EXPECT_EQ(-1, text.GetCode());

   EXPECT_STREQ("Unrecognized VMDB error code", vmdb::Error(-25).what());
   EXPECT_STREQ("Unrecognized VMDB error code", vmdb::Error(-200).what());

   /* Caught through the base. */
   try {
      throw vmdb::Error(-20);
   } catch (const cui::Error &e) {
      EXPECT_STREQ("Stale data", e.what());
   }
}

/* Counts its deletions. */
struct Counted : public vmdb::Object {
   explicit Counted(int *deleted) : deleted_(deleted) {}
   ~Counted() override { (*deleted_)++; }
   void Poke() { pokes++; }
   int pokes = 0;
   int *deleted_;
};

TEST(RefPtr, OwnershipRules)
{
   int deleted = 0;
   {
      vmdb::RefPtr<Counted> p(new Counted(&deleted));
      EXPECT_EQ(1, p->RefCount());
      {
         vmdb::RefPtr<Counted> copy(p);
         EXPECT_EQ(2, p->RefCount());
      }
      EXPECT_EQ(1, p->RefCount());
      p = p;   /* self-assignment at count 1 */
      EXPECT_EQ(1, p->RefCount());
      EXPECT_EQ(0, deleted);

      vmdb::RefPtr<Counted> other(new Counted(&deleted));
      other = p;   /* drops the other object */
      EXPECT_EQ(1, deleted);
      EXPECT_EQ(2, p->RefCount());
   }
   EXPECT_EQ(2, deleted);

   vmdb::RefPtr<Counted> null;
   vmdb::RefPtr<Counted> nullCopy(null);
   EXPECT_FALSE(nullCopy);
}

TEST(RefPtr, LastUnrefCutsSlots)
{
   int deleted = 0;
   Counted *obj = new Counted(&deleted);
   sigc::slot<void> slot = sigc::mem_fun(*obj, &Counted::Poke);
   slot();
   EXPECT_EQ(1, obj->pokes);
   obj->Unref();
   EXPECT_EQ(1, deleted);
   EXPECT_TRUE(slot.empty());
   slot();   /* calls nothing */
}

} // namespace

/* AccountStore.cpp --
 *    Account secrets and certificate locations in ~/.vma-passwd,
 *    scrambled with a one-byte exclusive-or.
 *
 *    The stored text of a value is its scrambled bytes, each byte that
 *    is not a plain printable character written as "%" and two
 *    upper-case hex digits, so that any byte value survives the XML
 *    writer and loader unchanged.
 */
#include "vma/AccountStore.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "vma/Convert.h"
#include "vma/Exceptions.h"
#include "vma/Node.h"
#include "vma/NodeChildren.h"
#include "vma/NodeType.h"
#include "vma/PosixReader.h"
#include "vma/PosixWriter.h"
#include "vma/Util.h"
#include "vma/XMLParse.h"

namespace vma {
namespace Crypto {

namespace {

std::atomic<uint8_t> scrambleByte{ACCOUNT_SCRAMBLE_DEFAULT};

const char kAccountFile[] = ".vma-passwd";


/* Letters, digits, "_" and "-": safe as a file name beside HOME and as
 * an element name that the loader reads back as written. */
bool
ValidName(const char *name)
{
   if (name == nullptr || *name == '\0') {
      return false;
   }
   for (const char *p = name; *p != '\0'; p++) {
      char c = *p;
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!ok) {
         return false;
      }
   }
   return true;
}


/* The account name without its first character; names shorter than
 * three characters have none. key borrows name. */
bool
KeyOf(const char *name, StringRef &key)
{
   if (name == nullptr || StrLen(name) < 3 || !ValidName(name + 1)) {
      return false;
   }
   key.Set(StringRef::BORROWED, name + 1, StrLen(name + 1));
   return true;
}


std::string
InHome(const char *leaf)
{
   const char *home = getenv("HOME");
   if (home == nullptr || *home == '\0') {
      return leaf;
   }
   return std::string(home) + "/" + leaf;
}


bool
PlainByte(unsigned char b)
{
   return b > 0x20 && b < 0x7f && strchr("<>&'\"%", b) == nullptr;
}


void
Scramble(const char *bytes, int length, StringRef &out)
{
   static const char hex[] = "0123456789ABCDEF";
   uint8_t key = scrambleByte.load(std::memory_order_relaxed);
   std::string text;
   text.reserve((size_t)length * 3);
   for (int i = 0; i < length; i++) {
      unsigned char b = (unsigned char)bytes[i] ^ key;
      if (PlainByte(b)) {
         text += (char)b;
      } else {
         text += '%';
         text += hex[b >> 4];
         text += hex[b & 0xf];
      }
   }
   out.Set(StringRef::COPY, text.data(), (int)text.size());
}


int
HexValue(char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   return -1;
}


void
Unscramble(const StringRef &text, StringRef &out)
{
   uint8_t key = scrambleByte.load(std::memory_order_relaxed);
   const char *p = text.Chars();
   int n = text.Length();
   std::string bytes;
   bytes.reserve((size_t)n);
   for (int i = 0; i < n; i++) {
      unsigned char b = (unsigned char)p[i];
      if (b == '%' && i + 2 < n) {
         int hi = HexValue(p[i + 1]);
         int lo = HexValue(p[i + 2]);
         if (hi >= 0 && lo >= 0) {
            b = (unsigned char)(hi << 4 | lo);
            i += 2;
         }
      }
      bytes += (char)(b ^ key);
   }
   out.Set(StringRef::COPY, bytes.data(), (int)bytes.size());
}


[[noreturn]] void
ThrowSystemError()
{
   StringRef text;
   GetErrorText(text);
   throw new IO::IOException(text);
}


/* Opens a regular file for reading without following a link there and
 * without hanging on a pipe; -1 when it cannot. */
int
OpenRegularForReading(const char *path)
{
   int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
   if (fd < 0) {
      return -1;
   }
   struct stat st;
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      errno = EINVAL;
      return -1;
   }
   fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
   return fd;
}


bool
WriteAll(int fd, const char *data, int length)
{
   while (length > 0) {
      ssize_t n = write(fd, data, (size_t)length);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return false;
      }
      data += n;
      length -= (int)n;
   }
   return true;
}


/* Deletes a loaded document at the end of an operation. */
struct Document {
   NodeLib::Node *doc = nullptr;
   ~Document()
   {
      if (doc != nullptr) {
         doc->DeleteTree();
      }
   }
};


/* The account file's document; false when the file can neither be
 * opened nor created. */
bool
Load(Document &out)
{
   std::string path = InHome(kAccountFile);
   int fd = OpenRegularForReading(path.c_str());
   if (fd < 0) {
      int created = open(path.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (created < 0) {
         return false;
      }
      close(created);
      fd = OpenRegularForReading(path.c_str());
      if (fd < 0) {
         return false;
      }
   }

   IO::PosixReader reader(fd, path.c_str());
   try {
      std::unique_ptr<XMLParseLib::Evaluator> factory(XMLParseLib::NewNodeFactory());
      std::unique_ptr<XMLParseLib::Loader> loader(XMLParseLib::NewLoader(&reader,
                                                                         factory.get()));
      out.doc = loader->Load();
   } catch (...) {
      close(reader.GetDescriptor());
      throw;
   }
   reader.Close();
   return true;
}


/*
 * Writes the document beside the account file and puts it in the
 * file's place, so that a failed write leaves the former contents
 * whole. The new file is made 0600 and never through a link.
 */
void
Save(NodeLib::Node *doc)
{
   std::string path = InHome(kAccountFile);
   std::string temp = path + ".XXXXXX";
   int fd = mkostemp(&temp[0], O_CLOEXEC | O_NOFOLLOW);
   if (fd < 0) {
      ThrowSystemError();
   }
   IO::PosixWriter writer(fd, temp.c_str());
   try {
      NodeLib::WriteNode(writer, doc, false);
      if (fsync(fd) != 0) {
         ThrowSystemError();
      }
      writer.Close();
   } catch (...) {
      if (writer.GetDescriptor() >= 0) {
         close(writer.GetDescriptor());
      }
      unlink(temp.c_str());
      throw;
   }
   if (rename(temp.c_str(), path.c_str()) != 0) {
      int err = errno;
      unlink(temp.c_str());
      errno = err;
      ThrowSystemError();
   }
}


NodeLib::Node *
Root(NodeLib::Node *doc)
{
   NodeLib::Node *root = doc->GetFirstChild();
   if (root == nullptr) {
      root = doc->AppendChild(NodeLib::NewNamedElement("vma", false));
   }
   return root;
}


NodeLib::Node *
Info(NodeLib::Node *doc, const char *name)
{
   NodeLib::Node *root = Root(doc);
   NodeLib::Node *info = NodeLib::FindChild(root, StringRef(name));
   if (info == nullptr) {
      info = root->AppendChild(NodeLib::NewNamedElement(name, false));
   }
   return info;
}


/* stored receives a copy of the entry's text; false when there is no
 * entry or it has no text child. */
bool
ReadEntry(NodeLib::Node *info, const StringRef &key, StringRef &stored)
{
   NodeLib::Node *entry = NodeLib::FindChild(info, key);
   if (entry == nullptr || entry->GetFirstChild() == nullptr) {
      return false;
   }
   StringRef text;
   entry->GetFirstChild()->GetText(text);
   stored.SetCopyOf(StringRef::COPY, text);
   return true;
}


class PosixAccountStore : public AccountStore {
public:
   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "PosixAccountStore", out);
   }

   bool GetAccountSecret(const char *name, const char *, StringRef &secret) override
   {
      StringRef key;
      Document doc;
      StringRef stored;
      if (!KeyOf(name, key) || !Load(doc) ||
          !ReadEntry(Info(doc.doc, "AccountInfo"), key, stored)) {
         return false;
      }
      Unscramble(stored, secret);
      return true;
   }

   bool SetAccountSecret(const char *name, const char *,
                         const StringRef &secret) override
   {
      StringRef key;
      if (!KeyOf(name, key)) {
         return false;
      }
      StringRef scrambled;
      Scramble(secret.Chars(), secret.Length(), scrambled);
      Document doc;
      if (!Load(doc)) {
         return false;
      }
      NodeLib::SetChildText(Info(doc.doc, "AccountInfo"), name + 1, scrambled);
      Save(doc.doc);
      return true;
   }

   bool RemoveAccount(const char *name) override
   {
      StringRef key;
      Document doc;
      if (!KeyOf(name, key) || !Load(doc)) {
         return false;
      }
      NodeLib::Node *info = Info(doc.doc, "AccountInfo");
      NodeLib::Node *entry = NodeLib::FindChild(info, key);
      if (entry == nullptr) {
         return false;
      }
      info->RemoveChild(entry)->DeleteTree();
      Save(doc.doc);
      return true;
   }

   bool GetCertificate(const char *name, char *&data, int &length) override
   {
      Document doc;
      StringRef stored;
      if (!ValidName(name) || !Load(doc) ||
          !ReadEntry(Info(doc.doc, "CertInfo"), StringRef(name), stored)) {
         return false;
      }
      StringRef path;
      Unscramble(stored, path);
      int fd = OpenRegularForReading(path.Chars());
      if (fd < 0) {
         return false;
      }
      struct stat st;
      if (fstat(fd, &st) != 0 || st.st_size > INT_MAX) {
         close(fd);
         return false;
      }
      int size = (int)st.st_size;
      char *bytes = NewChars(size + 1);
      int got = 0;
      while (got < size) {
         ssize_t n = read(fd, bytes + got, (size_t)(size - got));
         if (n < 0 && errno == EINTR) {
            continue;
         }
         if (n <= 0) {
            break;
         }
         got += (int)n;
      }
      close(fd);
      if (got != size) {
         DeleteChars(bytes);
         return false;
      }
      data = bytes;
      length = size;
      return true;
   }

   /* A certificate whose bytes did not all reach the file is reported as
    * a failure and removed. */
   bool SetCertificate(const char *name, const char *data, int length) override
   {
      if (!ValidName(name) || length < 0 || (data == nullptr && length > 0)) {
         return false;
      }
      std::string path = InHome(name);
      StringRef scrambled;
      Scramble(path.data(), (int)path.size(), scrambled);

      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
         return false;
      }
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
      if (fd < 0) {
         return false;
      }
      bool written = WriteAll(fd, data, length);
      if (close(fd) != 0) {
         written = false;
      }
      if (!written) {
         unlink(path.c_str());
         return false;
      }

      Document doc;
      if (!Load(doc)) {
         return false;
      }
      NodeLib::SetChildText(Info(doc.doc, "CertInfo"), name, scrambled);
      Save(doc.doc);
      return true;
   }
};

} // namespace


uint8_t
GetAccountScrambleByte()
{
   return scrambleByte.load(std::memory_order_relaxed);
}


void
SetAccountScrambleByte(uint8_t value)
{
   scrambleByte.store(value, std::memory_order_relaxed);
}


AccountStore *
NewAccountStore()
{
   return new PosixAccountStore();
}

} // namespace Crypto
} // namespace vma

/* anvaraFile.cpp --
 *    Object files: an XML document in memory with a flat, code-returning
 *    interface over named, typed elements.
 */
#include "anvaraFile.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "anvaraFileInt.h"
#include "anvaraHandleInt.h"
#include "fileLock.h"
#include "vma/FileIO.h"
#include "vma/IOLib.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vma/Reader.h"
#include "vma/StringRef.h"
#include "vma/StringWriter.h"
#include "vma/Throwable.h"
#include "vma/XMLParse.h"

using vma::StringRef;
using vma::NodeLib::Node;

// One document with its bookkeeping. root points into document, so the two are replaced together.
// A null path means the file lives in memory only. While a record is on the spare list, owner is
// the link to the next spare record.
struct AnvaraObjectFile {
   int refCount;
   char *path;
   void *owner;
   int version;
   // The mode last asked for through this record. It can be set while there is no file on disk;
   // AnvaraFile_SetPath then takes the real lock.
   int lockMode;
   Node *document;
   Node *root;
   int type;
   uint64 generation; /* atomic; see Touch */
};

namespace {

/* Every change of any file takes a new number, so a value read from one
 * document stays good exactly while its file's number has not moved. */
uint64 lastGeneration;


// The counter is shared by all files: if one file's change takes 7, the next change of another
// file takes 8. The release store pairs with the acquire load in AnvaraFileGeneration, so a reader
// that sees the new number also sees the change made before it.
void
Touch(AnvaraObjectFile *file)
{
   uint64 next = __atomic_add_fetch(&lastGeneration, 1, __ATOMIC_RELAXED);
   __atomic_store_n(&file->generation, next, __ATOMIC_RELEASE);
}


/* Moves the file's number once the change in scope is done: a reader
 * takes the number before the value, so what it keeps can only be older
 * than the file. */
struct Changing {
   explicit Changing(AnvaraObjectFile *file) : file(file) {}
   // Runs on each way out of the scope, error returns and exceptions included, so a call that
   // fails part way also moves the number.
   ~Changing() { Touch(file); }
   AnvaraObjectFile *file;
};

// Element names that give a file its kind. FindKind compares them with the children of the root,
// and AnvaraFile_Open refuses a document with none of them.
const struct {
   const char *name;
   int type;
} kinds[] = {
   { "VM", ANVARA_FILE_TYPE_VM },
   { "VMTeam", ANVARA_FILE_TYPE_TEAM },
   { "VMScript", ANVARA_FILE_TYPE_SCRIPT },
   { "Batch", ANVARA_FILE_TYPE_BATCH },
};

const char *const TYPE_STRING = "string";
const char *const TYPE_INTEGER = "integer";


bool
IsElement(const Node *node)
{
   return node->GetType() == vma::NodeLib::ElementNodeType;
}


bool
IsText(const Node *node)
{
   return node->GetType() == vma::NodeLib::TextNodeType ||
          node->GetType() == vma::NodeLib::StaticTextNodeType;
}


// Copies the bytes before the reference is released. The length is used rather than a terminator,
// so a NUL inside the text is kept; a null pointer gives an empty string.
std::string
TextOf(const Node *node)
{
   StringRef text;
   node->GetText(text);
   std::string result = text.Chars() != nullptr ? std::string(text.Chars(), text.Length())
                                                : std::string();
   text.Release();
   return result;
}


// Takes null, so callers can pass a sibling or last child unchecked. Only a text of exactly one
// line feed counts; a line feed followed by indentation does not.
bool
IsLineFeed(const Node *node)
{
   return node != nullptr && IsText(node) && TextOf(node) == "\n";
}


// Names match without regard to case, so "memsize" finds "memSize". A null name on either side
// matches nothing.
bool
NameIs(const Node *node, const char *name)
{
   const char *own = node->GetName();
   return own != nullptr && name != nullptr && strcasecmp(own, name) == 0;
}


/* The element's type attribute; false when it has none. */
bool
TypeAttribute(Node *node, std::string &out)
{
   StringRef value;
   if (!node->GetAttribute(StringRef("type"), value)) {
      return false;
   }
   out.assign(value.Chars() != nullptr ? value.Chars() : "", value.Length());
   return true;
}


/* Whether node is an element whose type attribute, if any, is wanted. */
bool
HasType(Node *node, const char *wanted)
{
   std::string type;
   // An element without the attribute passes for each wanted type, be it string, integer or group.
   // That is how the groups made by AnvaraFile_AddGroup, which sets no type, are accepted later.
   return !TypeAttribute(node, type) || strcasecmp(type.c_str(), wanted) == 0;
}


/* A letter or "_" first, then letters, digits, ".", "-" or "_". */
bool
IsXmlName(const char *name)
{
   // The casts matter for bytes above 0x7f, which as negative values would be undefined arguments
   // to isalpha. An empty name fails here too, since its first byte is the terminator.
   if (name == nullptr || !(isalpha((unsigned char)name[0]) || name[0] == '_')) {
      return false;
   }
   for (const char *p = name + 1; *p != '\0'; p++) {
      unsigned char c = (unsigned char)*p;
      if (!(isalnum(c) || c == '.' || c == '-' || c == '_')) {
         return false;
      }
   }
   return true;
}


// parent goes in and comes out: null is replaced by the file's root, so callers must go on with
// the variable they passed in. The root made by AnvaraFile_Create has no type attribute and
// therefore passes as a group.
AnvaraError
CheckParent(AnvaraObjectFile *file, Node *&parent)
{
   if (parent == nullptr) {
      parent = file->root;
   }
   if (parent == nullptr || !IsElement(parent)) {
      return ANVARA_TYPE_MISMATCH;
   }
   return HasType(parent, "group") ? (AnvaraError)ANVARA_OK
                                   : (AnvaraError)ANVARA_TYPE_MISMATCH;
}


Node *
FindElement(Node *parent, const char *name, int index)
{
   // A negative index finds nothing; without this test the countdown below would run away from 0
   // and never match.
   if (index < 0 || name == nullptr) {
      return nullptr;
   }
   for (Node *child = parent->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      // The index drops only when the name matches, because && stops early. For children a, b, a
      // and index 1 of "a", the first a lowers the index to 0, b is passed over and the second a
      // is returned.
      if (IsElement(child) && NameIs(child, name) && index-- == 0) {
         return child;
      }
   }
   return nullptr;
}


/*
 * SamePlace --
 *    The element of to found by the names and same-name positions of
 *    node's way down from the document from; null when to has none, or
 *    when node is not in from.
 */
Node *
SamePlace(Node *from, Node *node, Node *to)
{
   // Holds pointers to names that belong to the nodes of from, so that tree must stay in place
   // until the lookups below are done.
   std::vector<std::pair<const char *, int>> way;
   Node *at = node;
   for (; at != nullptr && at != from; at = at->GetParent()) {
      Node *parent = at->GetParent();
      if (parent == nullptr || !IsElement(at)) {
         return nullptr;
      }
      int index = 0;
      for (Node *c = parent->GetFirstChild(); c != nullptr && c != at;
           c = c->GetNextSibling()) {
         // Counts the earlier siblings of the same name, which is just the index FindElement
         // expects.
         index += IsElement(c) && NameIs(c, at->GetName());
      }
      way.emplace_back(at->GetName(), index);
   }
   // Reached with null only when node itself was null; a way up that ends without meeting from has
   // already returned in the loop.
   if (at != from) {
      return nullptr;
   }
   Node *found = to;
   // The steps were gathered from the node upwards, so they are replayed backwards. For the second
   // "disk" under the root, way holds (disk, 1), (Anvara, 0), and the search in to starts with
   // Anvara. If node is from itself, the way is empty and to is returned.
   for (auto step = way.rbegin(); step != way.rend() && found != nullptr; ++step) {
      found = FindElement(found, step->first, step->second);
   }
   return found;
}


Node *
NewElementNamed(const char *name)
{
   return vma::NodeLib::NewNamedElement(name, false);
}


void
SetAttribute(Node *element, const char *name, const char *value)
{
   StringRef v(StringRef::BORROWED, value, (int)strlen(value));
   element->SetAttribute(StringRef(name), v);
}


Node *
NewLineFeed()
{
   return vma::NodeLib::NewStringNode(vma::NodeLib::TextNodeType, "\n");
}


/* Appends child after a line feed (unless one is last already). */
void
AppendOnNewLine(Node *parent, Node *child)
{
   // Line feeds are nodes of their own in the tree. Checking the last child keeps repeated
   // additions from piling up blank lines.
   if (!IsLineFeed(parent->GetLastChild())) {
      parent->AppendChild(NewLineFeed());
   }
   parent->AppendChild(child);
}


// Expects c to be at most 0x10ffff, which AppendCharRef has checked. For example 0xe9 becomes the
// bytes c3 a9, and 0x20ac becomes e2 82 ac.
void
AppendUtf8(std::string &out, unsigned long c)
{
   if (c < 0x80) {
      out += (char)c;
   } else if (c < 0x800) {
      out += (char)(0xc0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3f));
   } else if (c < 0x10000) {
      out += (char)(0xe0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3f));
      out += (char)(0x80 | (c & 0x3f));
   } else {
      out += (char)(0xf0 | ((c >> 18) & 0x07));
      out += (char)(0x80 | ((c >> 12) & 0x3f));
      out += (char)(0x80 | ((c >> 6) & 0x3f));
      out += (char)(0x80 | (c & 0x3f));
   }
}


/*
 * The characters of a reference as the loader keeps it ("60", "x3C"):
 * what the writer's own two-digit references name is the byte itself;
 * other characters go out as UTF-8.
 */
void
AppendCharRef(std::string &out, const std::string &digits)
{
   bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
   const char *p = digits.c_str() + (hex ? 1 : 0);
   char *end;
   errno = 0;
   unsigned long c = strtoul(p, &end, hex ? 16 : 10);
   // No digits, trailing characters, overflow or a number past the last code point: the reference
   // is put back as it was written, so "12z" comes out as "&#12z;".
   if (*p == '\0' || *end != '\0' || errno != 0 || c > 0x10ffff) {
      out += "&#" + digits + ";";
      return;
   }
   // From 0x80 to 0xff the spelling decides. "xE9" has two hexadecimal digits and gives the single
   // byte E9, while "233" and "x0E9" go on to UTF-8 and give C3 A9.
   if (c < 0x100 && (c < 0x80 || (hex && strlen(p) == 2))) {
      /* A NUL ends the value as a C string, as a raw NUL in a text does. */
      out += (char)c;
      return;
   }
   AppendUtf8(out, c);
}


void
AppendEntityRef(std::string &out, const std::string &name)
{
   static const struct {
      const char *name;
      char c;
   } predefined[] = {
      { "lt", '<' }, { "gt", '>' }, { "amp", '&' }, { "quot", '"' }, { "apos", '\'' },
   };
   for (const auto &p : predefined) {
      // Case is ignored, so "LT" also gives "<". A name outside the table is put back as a
      // reference rather than dropped.
      if (strcasecmp(name.c_str(), p.name) == 0) {
         out += p.c;
         return;
      }
   }
   out += "&" + name + ";";
}


/* The value of an element: its texts and references in order. */
std::string
ValueOf(Node *element)
{
   std::string value;
   for (Node *child = element->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      // Nested elements and other kinds of children add nothing to the value. A text that was
      // split by references is joined again here.
      vma::NodeLib::NodeType *type = child->GetType();
      if (IsText(child) || type == vma::NodeLib::CDataNodeType) {
         value += TextOf(child);
      } else if (type == vma::NodeLib::CharRefNodeType) {
         AppendCharRef(value, TextOf(child));
      } else if (type == vma::NodeLib::EntityRefNodeType) {
         AppendEntityRef(value, TextOf(child));
      }
   }
   return value;
}


/* "<", ">", "&" and control bytes other than TAB, LF and CR become
 * two-digit hexadecimal references; everything else stays. */
void
AppendEscaped(std::string &out, const std::string &text)
{
   static const char hexDigits[] = "0123456789ABCDEF";
   // The loop variable is unsigned so that UTF-8 bytes stay as they are; as a signed char, 0xE9
   // would be negative and pass for a control byte.
   for (unsigned char c : text) {
      if (c == '<' || c == '>' || c == '&' ||
          (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
         // "<" is 0x3c and comes out as "&#x3C;". On the next load AppendCharRef turns "x3C" back
         // into the one byte.
         out += "&#x";
         out += hexDigits[c >> 4];
         out += hexDigits[c & 0xf];
         out += ';';
      } else {
         out += (char)c;
      }
   }
}


/* Appends what write puts into a string writer of the library. */
template <typename F>
void
AppendWritten(std::string &out, F write)
{
   vma::IO::StringWriter *writer = vma::IO::NewStringWriter();
   try {
      write(*writer);
      StringRef text;
      // The text is borrowed from the writer, so it has to be appended before the writer is
      // deleted.
      writer->GetString(StringRef::BORROWED, text);
      out.append(text.Chars() != nullptr ? text.Chars() : "", text.Length());
   } catch (...) {
      // The writer is freed here and the exception passed on, so that Guarded in AnvaraFile_Save
      // can turn it into an error code.
      delete writer;
      throw;
   }
   delete writer;
}


/* The file's text of an element and its subtree. */
void
Serialize(std::string &out, Node *node)
{
   // Texts get the escaping above instead of the library's. Nodes that are neither text nor
   // element are left to the library's own writer.
   if (IsText(node)) {
      AppendEscaped(out, TextOf(node));
      return;
   }
   if (!IsElement(node)) {
      AppendWritten(out, [node](vma::IO::Writer &w) { vma::NodeLib::WriteNode(w, node, false); });
      return;
   }
   std::string name;
   if (node->GetPrefix() != nullptr) {
      name = std::string(node->GetPrefix()) + ":";
   }
   name += node->GetName() != nullptr ? node->GetName() : "";
   out += "<" + name;
   AppendWritten(out, [node](vma::IO::Writer &w) { vma::NodeLib::WriteAttributes(w, node); });
   /* An empty value reads back as no text at all: write it so. */
   bool empty = true;
   // Stops at the first child that is not an empty text. Setting a string to "" leaves one empty
   // text child, and the element is then written as a single "/>" tag.
   for (Node *child = node->GetFirstChild(); child != nullptr && empty;
        child = child->GetNextSibling()) {
      empty = IsText(child) && TextOf(child).empty();
   }
   if (empty) {
      out += "/>";
      return;
   }
   out += ">";
   for (Node *child = node->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      // Recurses once per level of nesting, so stack use grows with the depth of the document.
      Serialize(out, child);
   }
   out += "</" + name + ">";
}


void
DeleteDocument(Node *document)
{
   // Null is normal here: a record whose load failed has no document when FreeRecord runs.
   if (document != nullptr) {
      document->DeleteTree();
   }
}


/* Removes the line feeds beyond the first on each side of node. */
void
TrimLineBreaks(Node *parent, Node *node)
{
   Node *first = node->GetNextSibling();
   if (IsLineFeed(first)) {
      // The line feed next to node stays and the ones after it go. The loop looks up the sibling
      // afresh each time because the former one has just been deleted.
      while (IsLineFeed(first->GetNextSibling())) {
         // RemoveChild only unlinks the node and returns it; deleting it is a separate step.
         parent->RemoveChild(first->GetNextSibling())->DeleteTree();
      }
   }
   first = node->GetPreviousSibling();
   if (IsLineFeed(first)) {
      while (IsLineFeed(first->GetPreviousSibling())) {
         parent->RemoveChild(first->GetPreviousSibling())->DeleteTree();
      }
   }
}


void
RemoveNode(Node *parent, Node *node)
{
   // Must come before the removal, since it finds the line feeds through node's own siblings.
   TrimLineBreaks(parent, node);
   parent->RemoveChild(node)->DeleteTree();
}


/* Each directory on the way to path, then the file itself, empty. */
AnvaraError
CreateEmpty(const char *path)
{
   std::string copy(path);
   // The search starts at 1 to skip the slash of an absolute path: "/a/b/f" makes "/a", then
   // "/a/b", and leaves "f" to open.
   for (size_t slash = copy.find('/', 1); slash != std::string::npos;
        slash = copy.find('/', slash + 1)) {
      // The result is ignored because the directory usually exists. If one could not be made, the
      // open below fails and reports it.
      mkdir(copy.substr(0, slash).c_str(), 0777);
   }
   // O_TRUNC would empty a file that is already there, so both callers test Exists first. The new
   // file is readable and writable by its owner only.
   int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   if (fd < 0) {
      return ANVARA_FILE_NOT_FOUND;
   }
   close(fd);
   return ANVARA_OK;
}


bool
Exists(const char *path)
{
   return path != nullptr && access(path, F_OK) == 0;
}


// Mode bits are 1 for read, 2 for write and 4 for execute, so 6 asks for write and execute. With
// none of them set, only existence is tested.
int
AccessBits(int mode)
{
   int bits = 0;
   bits |= (mode & 1) ? R_OK : 0;
   bits |= (mode & 2) ? W_OK : 0;
   bits |= (mode & 4) ? X_OK : 0;
   return bits != 0 ? bits : F_OK;
}


bool
WriteAll(int fd, const std::string &bytes)
{
   size_t done = 0;
   while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      // A short write goes on from done and an interrupted one is tried again. A write of 0 bytes
      // counts as failure, as the loop might otherwise never end.
      if (n <= 0) {
         return false;
      }
      done += (size_t)n;
   }
   return true;
}


/* Writes bytes to a new file beside target and renames it over target. */
AnvaraError
ReplaceFile(const char *path, const std::string &bytes)
{
   // Resolves symbolic links, so the rename replaces the file a link points to and not the link.
   // It also means the file must already exist.
   char *resolved = realpath(path, nullptr);
   if (resolved == nullptr) {
      return ANVARA_FILE_NOT_FOUND;
   }
   std::string target(resolved);
   free(resolved);
   struct stat st;
   if (stat(target.c_str(), &st) != 0) {
      return ANVARA_FILE_NOT_FOUND;
   }
   size_t slash = target.rfind('/');
   // For "/vm/a.cfg" the template is "/vm/.a.cfg.XXXXXX". The new file has to be in the same
   // directory because rename does not work across file systems. A slash is always found, as
   // realpath gives an absolute path.
   std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) +
                      ".XXXXXX";
   int fd = mkostemp(&temp[0], O_CLOEXEC);
   if (fd < 0) {
      return ANVARA_FAIL;
   }
   // mkostemp creates the file with mode 0600, so the old file's mode is copied over. The sync
   // comes before the rename, so that the name does not move to a file whose bytes have yet to
   // reach the disk.
   bool ok = fchmod(fd, st.st_mode & 07777) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
   // close stands first so that it runs even when an earlier step failed; its own error counts as
   // well.
   ok = close(fd) == 0 && ok;
   if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
      unlink(temp.c_str());
      return ANVARA_FAIL;
   }
   return ANVARA_OK;
}


/* Freed files keep their memory for the next file: a property read that
 * takes no lock may load the change number of a file its record let go
 * of a moment ago. Numbers only grow, so that number never matches a
 * value kept for another file. */
std::mutex spareFilesLock;
// Head of the list of spare records, linked through owner and guarded by spareFilesLock.
AnvaraObjectFile *spareFiles;


AnvaraObjectFile *
NewRecord(void *owner, const char *path)
{
   AnvaraObjectFile *file = nullptr;
   {
      std::lock_guard<std::mutex> hold(spareFilesLock);
      if (spareFiles != nullptr) {
         file = spareFiles;
         spareFiles = static_cast<AnvaraObjectFile *>(file->owner);
      }
   }
   if (file == nullptr) {
      file = new AnvaraObjectFile();
   }
   // A reused record still holds what its last file left there, so each field is set again. A
   // field added to the struct needs a line here as well.
   file->refCount = 1;
   file->path = path != nullptr ? strdup(path) : nullptr;
   file->owner = owner;
   file->version = 1;
   file->lockMode = ANVARA_FILE_UNLOCKED;
   file->document = nullptr;
   file->root = nullptr;
   file->type = 0;
   // A new number even for a reused record, so that nothing kept for the previous file matches
   // this one.
   Touch(file);
   return file;
}


// Frees the document and the path but not the record, which goes on the spare list. Nodes handed
// out from this file are gone after this.
void
FreeRecord(AnvaraObjectFile *file)
{
   DeleteDocument(file->document);
   free(file->path);
   file->document = nullptr;
   file->root = nullptr;
   file->path = nullptr;
   // Moves the number once the contents are gone, so that values kept from this file no longer
   // match.
   Touch(file);
   std::lock_guard<std::mutex> hold(spareFilesLock);
   // From here on owner is the list link, so it is changed only under the lock.
   file->owner = spareFiles;
   spareFiles = file;
}


// Looks at the document's direct children only and passes over anything in front of the root
// element. Null tells the callers to refuse the document.
Node *
FindRoot(Node *document)
{
   for (Node *child = document->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      if (IsElement(child) && NameIs(child, "Anvara")) {
         return child;
      }
   }
   return nullptr;
}


/* The version attribute: absent is 1; otherwise decimal 0 or 1. */
bool
ReadVersion(Node *root, int &version)
{
   StringRef value;
   if (!root->GetAttribute(StringRef("version"), value)) {
      version = 1;
      return true;
   }
   std::string text(value.Chars() != nullptr ? value.Chars() : "", value.Length());
   size_t digits = text.find_first_not_of("0123456789");
   if (text.empty() || digits != std::string::npos) {
      return false;
   }
   // Works on the characters, so a long run of digits cannot overflow. "000" has no digit but 0
   // and gives 0; "001" has its first other digit last and gives 1; "10" and "2" are refused.
   size_t first = text.find_first_not_of('0');
   if (first == std::string::npos || (first == text.size() - 1 && text[first] == '1')) {
      version = first == std::string::npos ? 0 : 1;
      return true;
   }
   return false;
}


// The first child with a known name decides, in document order. 0 stands for none, so it must not
// be used as a kind.
int
FindKind(Node *root)
{
   for (Node *child = root->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      if (!IsElement(child)) {
         continue;
      }
      for (const auto &k : kinds) {
         if (NameIs(child, k.name)) {
            return k.type;
         }
      }
   }
   return 0;
}


/* Parses path into a document; null when it is not XML. */
AnvaraError
Load(const char *path, Node *&document)
{
   vma::IO::Reader *reader = nullptr;
   document = nullptr;
   try {
      reader = vma::IO::OpenFileReader(path);
   } catch (vma::Throwable *e) {
      // The library throws pointers, and whoever catches one has to delete it.
      delete e;
      return ANVARA_FILE_ERROR;
   }
   vma::XMLParseLib::Evaluator *factory = nullptr;
   vma::XMLParseLib::Loader *loader = nullptr;
   AnvaraError err = ANVARA_OK;
   try {
      factory = vma::XMLParseLib::NewNodeFactory();
      loader = vma::XMLParseLib::NewLoader(reader, factory);
      document = loader->Load();
   } catch (vma::Throwable *e) {
      delete e;
      if (loader != nullptr) {
         loader->DiscardPending();
      }
      err = ANVARA_INVALID_XML;
   }
   // The loader goes first, since it was given both the factory and the reader. After an early
   // failure either pointer may still be null, which delete accepts.
   delete loader;
   delete factory;
   try {
      // A failed close is ignored: the document has been built by now and its result stands.
      reader->Close();
   } catch (vma::Throwable *e) {
      delete e;
   }
   delete reader;
   if (err == ANVARA_OK && document == nullptr) {
      err = ANVARA_INVALID_XML;
   }
   if (err != ANVARA_OK) {
      DeleteDocument(document);
      document = nullptr;
   }
   return err;
}


/* Runs body; an exception of the XML library gives failure. */
template <typename F>
AnvaraError
Guarded(AnvaraError failure, F body)
{
   // Catches the library's own exceptions only. Others, such as std::bad_alloc from a string, pass
   // through to the caller.
   try {
      return body();
   } catch (vma::Throwable *e) {
      delete e;
      return failure;
   }
}


// Shared by the string and integer setters. Index -1 appends, and so does an index that no element
// has: index 5 with two elements of that name adds a third.
AnvaraError
SetValue(AnvaraObjectFile *file, Node *parent, const char *name, int index,
         const char *type, const char *text)
{
   if (file == nullptr) {
      return ANVARA_FAIL;
   }
   if (!IsXmlName(name) || text == nullptr || index < -1) {
      return ANVARA_INVALID_ARG;
   }
   // Declared outside Guarded, so the number moves after the tree has changed, whatever the body
   // returns.
   Changing changing(file);
   return Guarded(ANVARA_INVALID_XML, [&]() -> AnvaraError {
      Node *group = parent;
      AnvaraError err = CheckParent(file, group);
      if (err != ANVARA_OK) {
         return err;
      }
      Node *element = index >= 0 ? FindElement(group, name, index) : nullptr;
      if (element != nullptr) {
         // Tested before the old content is dropped, so a mismatch leaves the element as it was.
         if (!HasType(element, type)) {
            return ANVARA_TYPE_MISMATCH;
         }
         // Clears references and CDATA as well as texts; ValueOf would otherwise join what is left
         // to the new text. The element and its attributes stay.
         while (element->GetFirstChild() != nullptr) {
            element->RemoveChild(element->GetFirstChild())->DeleteTree();
         }
      } else {
         element = NewElementNamed(name);
         SetAttribute(element, "type", type);
         AppendOnNewLine(group, element);
      }
      // The text is stored as given; escaping happens only in Serialize.
      element->AppendChild(vma::NodeLib::NewStringNode(vma::NodeLib::TextNodeType, text));
      return ANVARA_OK;
   });
}


/* The value of the index-th element of name that has type. */
AnvaraError
GetValue(AnvaraObjectFile *file, Node *parent, const char *name, int index,
         const char *type, std::string &value)
{
   return Guarded(ANVARA_INVALID_XML, [&]() -> AnvaraError {
      // A copy, because CheckParent may replace null with the root. value is written only on
      // success.
      Node *group = parent;
      AnvaraError err = CheckParent(file, group);
      if (err != ANVARA_OK) {
         return err;
      }
      Node *element = FindElement(group, name, index);
      if (element == nullptr) {
         return ANVARA_NOT_FOUND;
      }
      if (!HasType(element, type)) {
         return ANVARA_TYPE_MISMATCH;
      }
      value = ValueOf(element);
      return ANVARA_OK;
   });
}

} // namespace


// On success the caller holds the one reference and gives it back with AnvaraFile_Release. No lock
// is taken here, and type may be null.
AnvaraError
AnvaraFile_Open(void *owner, const char *path, AnvaraObjectFile **out, int *type)
{
   if (path == nullptr || out == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *out = nullptr;
   if (!Exists(path)) {
      return ANVARA_FILE_NOT_FOUND;
   }
   // Made before the load so that the document belongs to the record at once and a single
   // FreeRecord cleans up after each later failure.
   AnvaraObjectFile *file = NewRecord(owner, path);
   AnvaraError err = Load(path, file->document);
   if (err == ANVARA_OK) {
      err = Guarded(ANVARA_INVALID_XML, [&]() -> AnvaraError {
         file->root = FindRoot(file->document);
         // A missing root, a version other than 0 or 1 and an unknown kind are all reported as
         // invalid XML.
         if (file->root == nullptr || !ReadVersion(file->root, file->version)) {
            return ANVARA_INVALID_XML;
         }
         file->type = FindKind(file->root);
         return file->type != 0 ? (AnvaraError)ANVARA_OK : (AnvaraError)ANVARA_INVALID_XML;
      });
   }
   if (err != ANVARA_OK) {
      FreeRecord(file);
      return err;
   }
   *out = file;
   if (type != nullptr) {
      *type = file->type;
   }
   return ANVARA_OK;
}


AnvaraError
AnvaraFile_OpenOfType(void *owner, const char *path, int type, AnvaraObjectFile **out)
{
   int found = 0;
   AnvaraError err = AnvaraFile_Open(owner, path, out, &found);
   if (err == ANVARA_OK && found != type) {
      // The file has just been opened and has one reference, so this frees it.
      AnvaraFile_Release(*out);
      *out = nullptr;
      err = ANVARA_ERROR_INCORRECT_FILE_TYPE;
   }
   return err;
}


// With a null path the file lives in memory until AnvaraFile_SetPath names it. With a path, the
// file on disk is created empty and gets its contents at the first AnvaraFile_Save.
AnvaraError
AnvaraFile_Create(void *owner, const char *path, int type, AnvaraObjectFile **out)
{
   if (out == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *out = nullptr;
   if (path != nullptr && Exists(path)) {
      return ANVARA_FILE_ALREADY_EXISTS;
   }
   AnvaraObjectFile *file = NewRecord(owner, path);
   // Kept in the record only. When the saved file is opened later, its kind comes from the
   // children of the root, which the caller has to add.
   file->type = type;
   AnvaraError err = Guarded(ANVARA_INVALID_XML, [&]() -> AnvaraError {
      file->document = vma::NodeLib::NewDocument(vma::NodeLib::DocumentNodeType);
      file->root = NewElementNamed("Anvara");
      file->document->AppendChild(file->root);
      SetAttribute(file->root, "version", "1");
      return ANVARA_OK;
   });
   // Comes last, so that a failure while building the tree leaves no file on disk.
   if (err == ANVARA_OK && path != nullptr) {
      err = CreateEmpty(path);
   }
   if (err != ANVARA_OK) {
      FreeRecord(file);
      return err;
   }
   *out = file;
   return ANVARA_OK;
}


void
AnvaraFile_AddRef(AnvaraObjectFile *file)
{
   if (file != nullptr) {
      file->refCount++;
   }
}


void
AnvaraFile_Release(AnvaraObjectFile *file)
{
   // The last release deletes the document too, so group nodes obtained from the file must not be
   // used after it.
   if (file != nullptr && --file->refCount == 0) {
      FreeRecord(file);
   }
}


void *
AnvaraFile_GetOwner(const AnvaraObjectFile *file)
{
   return file != nullptr ? file->owner : nullptr;
}


const char *
AnvaraFile_GetPath(const AnvaraObjectFile *file)
{
   return file != nullptr ? file->path : nullptr;
}


// The node belongs to the file. AnvaraFile_CopyContents replaces the whole tree, so a pointer kept
// across that call is stale.
AnvaraFileNode *
AnvaraFile_GetRootGroup(const AnvaraObjectFile *file)
{
   return file != nullptr ? file->root : nullptr;
}


int
AnvaraFile_GetType(const AnvaraObjectFile *file)
{
   return file != nullptr ? file->type : 0;
}


int
AnvaraFile_GetVersion(const AnvaraObjectFile *file)
{
   return file != nullptr ? file->version : 0;
}


int
AnvaraFile_GetLockMode(const AnvaraObjectFile *file)
{
   return file != nullptr ? file->lockMode : ANVARA_FILE_UNLOCKED;
}


AnvaraError
AnvaraFile_SetPath(AnvaraObjectFile *file, const char *path)
{
   // Works only for a file without a path: one created in memory, or one whose file
   // AnvaraFile_Delete has removed.
   if (file == nullptr || path == nullptr || file->path != nullptr) {
      return ANVARA_FAIL;
   }
   if (Exists(path)) {
      return ANVARA_FILE_ALREADY_EXISTS;
   }
   AnvaraError err = CreateEmpty(path);
   if (err != ANVARA_OK) {
      return err;
   }
   file->path = strdup(path);
   // A lock asked for while there was no path was only noted in lockMode; now that there is a
   // file, it is really taken.
   if (file->lockMode != ANVARA_FILE_UNLOCKED &&
       FileLock_Lock(path, file->lockMode == ANVARA_FILE_LOCK_SHARED) != 1) {
      return ANVARA_FILE_ALREADY_LOCKED;
   }
   return ANVARA_OK;
}


AnvaraError
AnvaraFile_Save(AnvaraObjectFile *file)
{
   if (file == nullptr) {
      return ANVARA_FAIL;
   }
   // A file in memory has nowhere to go, and saving it counts as success.
   if (file->path == nullptr) {
      return ANVARA_OK;
   }
   // Mode 2 asks for write access. A file that has vanished from disk is reported here as not
   // found, since saving replaces a file and does not create one.
   AnvaraError err = AnvaraFile_CheckAccess(file, 2);
   if (err != ANVARA_OK) {
      return err;
   }
   std::string bytes;
   err = Guarded(ANVARA_FAIL, [&]() -> AnvaraError {
      // The whole text is built in memory first, so an error here leaves the file on disk
      // untouched. Only the root element and what is below it is written.
      Serialize(bytes, file->root);
      return ANVARA_OK;
   });
   return err == ANVARA_OK ? ReplaceFile(file->path, bytes) : err;
}


AnvaraError
AnvaraFile_Delete(AnvaraObjectFile *file)
{
   if (file == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   if (file->path == nullptr) {
      return ANVARA_OK;
   }
   // A file that is already gone counts as deleted.
   if (unlink(file->path) != 0 && errno != ENOENT) {
      return ANVARA_FAIL;
   }
   free(file->path);
   // The tree stays usable. Without a path, saving does nothing and AnvaraFile_SetPath may give
   // the file a new place.
   file->path = nullptr;
   return ANVARA_OK;
}


AnvaraError
AnvaraFile_CopyContents(AnvaraObjectFile *dst, const AnvaraObjectFile *src)
{
   if (dst == nullptr || src == nullptr) {
      return ANVARA_FAIL;
   }
   Changing changing(dst);
   return Guarded(ANVARA_INVALID_XML, [&]() -> AnvaraError {
      Node *copy = src->document->Clone();
      Node *root = FindRoot(copy);
      // Checked before dst is touched, so a source without a root leaves dst with its old
      // document. Path, owner and lock mode stay dst's own in any case.
      if (root == nullptr) {
         DeleteDocument(copy);
         return ANVARA_INVALID_XML;
      }
      /* Handles bound to a group of the old document go to the same
       * place in the new one (or to none) before the old one goes. */
      Node *old = dst->document;
      AnvaraHandleRebindFile(dst, [&](AnvaraFileNode *node) -> AnvaraFileNode * {
         return SamePlace(old, node, copy);
      });
      DeleteDocument(old);
      dst->document = copy;
      dst->root = root;
      dst->type = src->type;
      return ANVARA_OK;
   });
}


// Null gives 0. Touch counts up from 1, so 0 does not match the number of a live file.
uint64
AnvaraFileGeneration(const AnvaraObjectFile *file)
{
   return file != nullptr ? __atomic_load_n(&file->generation, __ATOMIC_ACQUIRE) : 0;
}


// For readers that load the number themselves. The address stays readable after the file is
// released, because records are reused and not freed. file must not be null.
const uint64 *
AnvaraFileGenerationWord(const AnvaraObjectFile *file)
{
   return &file->generation;
}


Bool
AnvaraFile_CanAccess(const char *path, int mode)
{
   // A null path stands for a file in memory, to which access is always granted.
   return path == nullptr || access(path, AccessBits(mode)) == 0;
}


AnvaraError
AnvaraFile_CheckAccess(const AnvaraObjectFile *file, int mode)
{
   if (file == nullptr || file->path == nullptr) {
      return ANVARA_OK;
   }
   // Asked first, so that a missing file and a forbidden one give different errors.
   if (!Exists(file->path)) {
      return ANVARA_FILE_NOT_FOUND;
   }
   return AnvaraFile_CanAccess(file->path, mode) ? (AnvaraError)ANVARA_OK
                                                 : (AnvaraError)ANVARA_FILE_ACCESS_ERROR;
}


AnvaraError
AnvaraFile_Lock(AnvaraObjectFile *file, Bool exclusive)
{
   if (file == nullptr) {
      return ANVARA_FAIL;
   }
   int mode = exclusive ? ANVARA_FILE_LOCK_EXCLUSIVE : ANVARA_FILE_LOCK_SHARED;
   if (file->lockMode == mode) {
      return ANVARA_FILE_ALREADY_LOCKED;
   }
   // FileLock_Lock takes a flag for shared, hence the negation, and only a result of 1 counts as
   // locked. Without a path nothing is locked on disk and only the mode is noted.
   if (Exists(file->path) && FileLock_Lock(file->path, !exclusive) != 1) {
      return ANVARA_FILE_ALREADY_LOCKED;
   }
   file->lockMode = mode;
   return ANVARA_OK;
}


AnvaraError
AnvaraFile_Unlock(AnvaraObjectFile *file, Bool exclusive)
{
   if (file == nullptr) {
      return ANVARA_FAIL;
   }
   int mode = exclusive ? ANVARA_FILE_LOCK_EXCLUSIVE : ANVARA_FILE_LOCK_SHARED;
   if (file->lockMode == mode && Exists(file->path) &&
       !FileLock_Unlock(file->path, !exclusive)) {
      return ANVARA_FAIL;
   }
   file->lockMode = ANVARA_FILE_UNLOCKED;
   return ANVARA_OK;
}


Bool
AnvaraFile_IsLocked(const AnvaraObjectFile *file, Bool exclusive)
{
   if (file == nullptr) {
      return FALSE;
   }
   // When this record has a mode of its own the disk is not asked: with a shared lock held, the
   // answer for exclusive is FALSE.
   if (file->lockMode != ANVARA_FILE_UNLOCKED) {
      return file->lockMode ==
             (exclusive ? ANVARA_FILE_LOCK_EXCLUSIVE : ANVARA_FILE_LOCK_SHARED);
   }
   if (!Exists(file->path)) {
      return FALSE;
   }
   // Finds out by trying: if the lock cannot be had, the file counts as locked; if it can, it is
   // given back at once.
   if (FileLock_Lock(file->path, !exclusive) != 1) {
      return TRUE;
   }
   FileLock_Unlock(file->path, !exclusive);
   return FALSE;
}


AnvaraError
AnvaraFile_GetString(AnvaraObjectFile *file, AnvaraFileNode *parent, const char *name,
                     int index, char **text)
{
   if (file == nullptr) {
      return ANVARA_FAIL;
   }
   // Returns before anything is looked up, so a call with null text does not tell whether the
   // element exists.
   if (text == nullptr) {
      return ANVARA_OK;
   }
   *text = nullptr;
   std::string value;
   AnvaraError err = GetValue(file, parent, name, index, TYPE_STRING, value);
   // The copy is the caller's to free. It ends at the first NUL in the value. On failure the
   // caller's pointer stays null.
   if (err == ANVARA_OK) {
      *text = strdup(value.c_str());
   }
   return err;
}


AnvaraError
AnvaraFile_GetInteger(AnvaraObjectFile *file, AnvaraFileNode *parent, const char *name,
                      const AnvaraFileNameValue *table, int index, int *value)
{
   if (file == nullptr) {
      return ANVARA_FAIL;
   }
   // Set to 0 beforehand, so an error leaves 0 there. value may be null; the lookup and the checks
   // still run.
   if (value != nullptr) {
      *value = 0;
   }
   std::string text;
   AnvaraError err = GetValue(file, parent, name, index, TYPE_INTEGER, text);
   if (err != ANVARA_OK) {
      return err;
   }
   int result;
   if (table != nullptr) {
      const AnvaraFileNameValue *p = table;
      // An entry with null text ends the table. Case is ignored, and with a table a plain number
      // is accepted only if it is listed as a text.
      while (p->text != nullptr && strcasecmp(p->text, text.c_str()) != 0) {
         p++;
      }
      if (p->text == nullptr) {
         return ANVARA_INVALID_XML;
      }
      result = p->value;
   } else {
      /* As "%d": leading blanks skipped, trailing characters ignored. */
      const char *start = text.c_str();
      char *end;
      errno = 0;
      long n = strtol(start, &end, 10);
      // "12abc" gives 12 and "abc" fails because nothing was read. 3000000000 fails on the INT_MAX
      // test where long has 64 bits, and through errno where it has 32.
      if (end == start || errno != 0 || n < INT_MIN || n > INT_MAX) {
         return ANVARA_INVALID_XML;
      }
      result = (int)n;
   }
   if (value != nullptr) {
      *value = result;
   }
   return ANVARA_OK;
}


// The group handed back is a node of the file's own tree and lasts only as long as that node does.
// group may be null when only the result code matters.
AnvaraError
AnvaraFile_GetGroup(AnvaraObjectFile *file, AnvaraFileNode *parent, const char *name,
                    int index, AnvaraFileNode **group)
{
   if (file == nullptr) {
      return ANVARA_FAIL;
   }
   if (group != nullptr) {
      *group = nullptr;
   }
   return Guarded(ANVARA_INVALID_XML, [&]() -> AnvaraError {
      Node *p = parent;
      AnvaraError err = CheckParent(file, p);
      if (err != ANVARA_OK) {
         return err;
      }
      Node *element = FindElement(p, name, index);
      if (element == nullptr) {
         return ANVARA_NOT_FOUND;
      }
      if (!HasType(element, "group")) {
         return ANVARA_TYPE_MISMATCH;
      }
      if (group != nullptr) {
         *group = element;
      }
      return ANVARA_OK;
   });
}


AnvaraError
AnvaraFile_GetOrAddGroup(AnvaraObjectFile *file, AnvaraFileNode *parent, const char *name,
                         AnvaraFileNode **group)
{
   // Only the first element of that name is tried. Why the lookup failed is not kept; a null file
   // or an unfit parent is reported by AnvaraFile_AddGroup, which makes the same checks.
   if (AnvaraFile_GetGroup(file, parent, name, 0, group) == ANVARA_OK) {
      return ANVARA_OK;
   }
   return AnvaraFile_AddGroup(file, parent, name, -1, group);
}


// Index -1 appends. Any other index puts the new group in front of the element that has it now:
// with two of a name, index 1 makes the new one number 1 and the old one number 2.
AnvaraError
AnvaraFile_AddGroup(AnvaraObjectFile *file, AnvaraFileNode *parent, const char *name,
                    int index, AnvaraFileNode **group)
{
   if (file == nullptr) {
      return ANVARA_FAIL;
   }
   if (group != nullptr) {
      *group = nullptr;
   }
   if (!IsXmlName(name)) {
      return ANVARA_INVALID_ARG;
   }
   Changing changing(file);
   return Guarded(ANVARA_INVALID_XML, [&]() -> AnvaraError {
      Node *p = parent;
      AnvaraError err = CheckParent(file, p);
      if (err != ANVARA_OK) {
         return err;
      }
      Node *element;
      if (index == -1) {
         element = NewElementNamed(name);
         AppendOnNewLine(p, element);
      } else {
         Node *before = FindElement(p, name, index);
         // Unlike in SetValue, an index that no element has is an error here and does not append.
         // Other negative indexes end up here too.
         if (before == nullptr) {
            return ANVARA_NOT_FOUND;
         }
         element = NewElementNamed(name);
         // Puts the new group on a line of its own unless a line feed already stands in front of
         // the place.
         if (!IsLineFeed(before->GetPreviousSibling())) {
            p->InsertBefore(NewLineFeed(), before);
         }
         p->InsertBefore(element, before);
      }
      if (group != nullptr) {
         *group = element;
      }
      return ANVARA_OK;
   });
}


AnvaraError
AnvaraFile_SetString(AnvaraObjectFile *file, AnvaraFileNode *parent, const char *name,
                     int index, const char *text)
{
   return SetValue(file, parent, name, index, TYPE_STRING, text);
}


AnvaraError
AnvaraFile_SetInteger(AnvaraObjectFile *file, AnvaraFileNode *parent, const char *name,
                      const AnvaraFileNameValue *table, int index, int value)
{
   char digits[256];
   const char *text = digits;
   if (table != nullptr) {
      const AnvaraFileNameValue *p = table;
      // The first entry with the value wins. If two texts share a value, the first is written,
      // while AnvaraFile_GetInteger reads either.
      while (p->text != nullptr && p->value != value) {
         p++;
      }
      if (p->text == nullptr) {
         // A null file is reported ahead of an unknown value, in the order SetValue uses.
         return file == nullptr ? (AnvaraError)ANVARA_FAIL : (AnvaraError)ANVARA_INVALID_ARG;
      }
      text = p->text;
   } else {
      snprintf(digits, sizeof digits, "%d", value);
   }
   return SetValue(file, parent, name, index, TYPE_INTEGER, text);
}


// Counts elements of the name whatever their type, so the valid indexes run from 0 to the result
// less one. Bad arguments and an unfit parent give 0.
int
AnvaraFile_CountElements(AnvaraObjectFile *file, AnvaraFileNode *parent, const char *name)
{
   if (file == nullptr || name == nullptr) {
      return 0;
   }
   Node *p = parent;
   if (CheckParent(file, p) != ANVARA_OK) {
      return 0;
   }
   int count = 0;
   for (Node *child = p->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
      if (IsElement(child) && NameIs(child, name)) {
         count++;
      }
   }
   return count;
}


// The type of the element is not checked, so groups go with all they contain. Later elements of
// the name move down: after removing index 0 of three, the former 1 is 0.
AnvaraError
AnvaraFile_RemoveElement(AnvaraObjectFile *file, AnvaraFileNode *parent, const char *name,
                         int index)
{
   if (file == nullptr) {
      return ANVARA_FAIL;
   }
   Changing changing(file);
   return Guarded(ANVARA_INVALID_XML, [&]() -> AnvaraError {
      Node *p = parent;
      AnvaraError err = CheckParent(file, p);
      if (err != ANVARA_OK) {
         return err;
      }
      Node *element = FindElement(p, name, index);
      if (element == nullptr) {
         return ANVARA_NOT_FOUND;
      }
      RemoveNode(p, element);
      return ANVARA_OK;
   });
}


AnvaraError
AnvaraFile_RemoveAllElements(AnvaraObjectFile *file, AnvaraFileNode *parent,
                             const char *name)
{
   if (file == nullptr) {
      return ANVARA_FAIL;
   }
   Changing changing(file);
   return Guarded(ANVARA_INVALID_XML, [&]() -> AnvaraError {
      Node *p = parent;
      AnvaraError err = CheckParent(file, p);
      if (err != ANVARA_OK) {
         return err;
      }
      Node *element;
      // Asks for index 0 each time, because a removal moves the next one into that place. Having
      // none to remove is a success.
      while ((element = FindElement(p, name, 0)) != nullptr) {
         RemoveNode(p, element);
      }
      return ANVARA_OK;
   });
}
